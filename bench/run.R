# The benchmark suite: parse_data_json against what an R user would write
# instead, against generic JSON readers on the same bytes, and the C++
# micro-benchmarks of the core. Run from the repository root:
#
#   Rscript bench/run.R [--quick]          (bench/run.sh installs first)
#
# Timings are medians of the CPU time (user + system) of interleaved runs in
# this one process: the machine is shared, and every contender runs on one
# thread, so CPU time is what waiting on other work does not inflate
# (BENCH_CLOCK=elapsed times wall clock instead). Memory and the collector
# after a big call are measured in a fresh child process per case. The table
# is printed and saved with the session details under bench/results/
# (latest.md, or quick.md for --quick).
args <- commandArgs(trailingOnly = TRUE)
started <- proc.time()[["elapsed"]]
root <- normalizePath(".")
source(file.path(root, "bench", "generate.R"))
source(file.path(root, "bench", "peers.R"))
lib <- file.path(root, "build", "rlib")
.libPaths(c(lib, peer_lib(root), .libPaths()))
meta_url <- "https://data.example.org/api/views/abcd-1234"

ours_loads <- function() {
  ok <- tryCatch(is.list(veltadex::parse_data_json(list(charToRaw("[{\"a\":\"1\"}]")),
                                                   "[\"a\"]", "[\"number\"]", meta_url)),
                 error = function(e) FALSE)
  isTRUE(ok)
}

ours <- function(case) veltadex::parse_data_json(case$pages, case$names, case$types, meta_url)

# The R option that turns lazy character vectors off; the eager runs set it
# FALSE. While the package does not read it, both runs are eager.
lazy_option <- Sys.getenv("BENCH_LAZY_OPTION", "veltadex.lazy_strings")
ours_eager <- function(case) {
  old <- options(setNames(list(FALSE), lazy_option))
  on.exit(options(old))
  ours(case)
}

# Reads every string of every character vector of a result once, url and
# location members included: what a user who reads everything pays on top
# of the call.
read_strings <- function(x) {
  if (is.character(x)) {
    nchar(x, type = "bytes")
  } else if (is.list(x) && !inherits(x, "sfc")) {
    for (v in x) read_strings(v)
  }
  invisible(NULL)
}
ours_read <- function(case) read_strings(ours(case))

# One number column of the case read alone: what the call pays for the
# members it is not asked for.
ours_one_number <- function(case) {
  j <- which(case$columns$type == "number")[1]
  veltadex::parse_data_json(case$pages, sprintf("[\"%s\"]", case$columns$name[j]), "[\"number\"]", meta_url)
}

# Peak resident memory of one call beyond what the process held before it
# (the pages loaded, the package and sf warm), per page byte. Runs in a
# child process: `Rscript bench/run.R --memory SHAPE ROWS`.
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
if (length(args) >= 3 && args[[1]] == "--memory") {
  case <- case_pages(args[[2]], as.integer(args[[3]]), root)
  loadNamespace("sf")
  invisible(veltadex::parse_data_json(list(charToRaw("[]")), case$names, case$types, meta_url))
  gc(full = TRUE)
  cat("5", file = "/proc/self/clear_refs")  # the peak starts again at the current size
  base <- status_kb("VmHWM")
  result <- ours(case)
  cat(sprintf("MEM %.0f %.0f\n", status_kb("VmHWM") - base, case$bytes))
  quit(save = "no")
}

memory_per_byte <- function(shape, rows) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(file.path(root, "bench", "run.R"), "--memory", shape, format(rows, scientific = FALSE)),
                 stdout = TRUE, stderr = FALSE)
  m <- grep("^MEM ", out, value = TRUE)
  if (!length(m)) return(NA_real_)
  v <- as.numeric(strsplit(m, " ")[[1]][2:3])
  v[1] / v[2]
}

# A minor collection (gc(full = FALSE), wall clock, median of seven: one
# lasts less than the CPU clock's tick) before and right after one call whose
# result stays alive, lazy or eager, in a child process: R's collector visits
# every string of its global cache at every collection, so what a call leaves
# there slows every later one of the session.
# `Rscript bench/run.R --gc SHAPE ROWS lazy|eager`.
if (length(args) >= 4 && args[[1]] == "--gc") {
  case <- case_pages(args[[2]], as.integer(args[[3]]), root)
  loadNamespace("sf")
  if (args[[4]] == "eager") options(setNames(list(FALSE), lazy_option))
  minor <- function() median(vapply(1:7, function(i) system.time(gc(full = FALSE))[["elapsed"]], 0))
  invisible(veltadex::parse_data_json(list(charToRaw("[]")), case$names, case$types, meta_url))
  before <- minor()
  result <- ours(case)
  after <- minor()
  cat(sprintf("GC %.6f %.6f\n", before, after))
  quit(save = "no")
}

minor_gc <- function(shape, rows, mode) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(file.path(root, "bench", "run.R"), "--gc", shape, format(rows, scientific = FALSE), mode),
                 stdout = TRUE, stderr = FALSE)
  m <- grep("^GC ", out, value = TRUE)
  if (!length(m)) return(c(NA_real_, NA_real_))
  as.numeric(strsplit(m, " ")[[1]][2:3])
}

# ---- The same typed result through jsonlite, base R and sf ----------------

# One typed column from what jsonlite::fromJSON made of one page's column.
jsonlite_column <- function(v, type, n, zone) {
  na_text <- rep(NA_character_, n)
  member <- function(df, name) if (is.data.frame(df) && !is.null(df[[name]])) df[[name]] else na_text
  whole_seconds <- function(t, tz) .POSIXct(floor(as.numeric(t)), tz = tz)
  if (is.null(v)) v <- if (type %in% c("url", "document", "point", "polygon", "location")) NULL else na_text
  switch(type,
    boolean = as.logical(v),
    number = as.numeric(v),
    text = , row_identifier = , row_version = as.character(v),
    fixed_timestamp = {
      s <- sub("([+-][0-9][0-9]):([0-9][0-9])$", "\\1\\2", sub("[Zz]$", "+0000", v))
      whole_seconds(as.POSIXct(s, format = "%Y-%m-%dT%H:%M:%OS%z", tz = "UTC"), "UTC")
    },
    floating_timestamp = whole_seconds(as.POSIXct(v, format = "%Y-%m-%dT%H:%M:%OS", tz = zone), ""),
    url = list(url = member(v, "url"), description = member(v, "description")),
    photo = ifelse(is.na(v), NA_character_, paste0(meta_url, "/files/", v)),
    document = {
      id <- member(v, "file_id")
      blank <- function(x) ifelse(is.na(x), "", x)
      ifelse(is.na(id), NA_character_,
             paste0(meta_url, "/files/", id, "?filename=", blank(member(v, "filename")),
                    "&content_type=", blank(member(v, "content_type"))))
    },
    point = sf::st_sfc(lapply(if (is.null(v)) vector("list", n) else v$coordinates, function(p)
      if (is.numeric(p) && length(p) == 2) sf::st_point(p) else sf::st_point()), crs = 4326),
    polygon = sf::st_sfc(lapply(if (is.null(v)) vector("list", n) else v$coordinates, function(p)
      if (is.numeric(p)) sf::st_polygon(list(matrix(p, ncol = 2))) else sf::st_polygon()), crs = 4326),
    location = {
      lat <- as.numeric(member(v, "latitude"))
      lon <- as.numeric(member(v, "longitude"))
      h <- member(v, "human_address")
      a <- jsonlite::fromJSON(paste0("[", paste(ifelse(is.na(h), "{}", h), collapse = ","), "]"))
      list(geometry = sf::st_sfc(lapply(seq_len(n), function(i)
             if (is.na(lat[i]) || is.na(lon[i])) sf::st_point() else sf::st_point(c(lon[i], lat[i]))),
             crs = 4326),
           address = member(a, "address"), city = member(a, "city"),
           state = member(a, "state"), zip = member(a, "zip"))
    },
    stop("no jsonlite pipeline for ", type))
}

combine <- function(parts) {
  if (length(parts) == 1L) return(parts[[1]])
  if (inherits(parts[[1]], "sfc")) return(do.call(c, parts))
  if (is.list(parts[[1]])) return(lapply(setNames(nm = names(parts[[1]])),
                                         function(k) combine(lapply(parts, `[[`, k))))
  do.call(c, parts)
}

jsonlite_pipeline <- function(case) {
  zone <- Sys.timezone()
  per_page <- lapply(case$pages, function(p) {
    df <- jsonlite::fromJSON(rawToChar(p))
    Map(function(name, type) jsonlite_column(df[[name]], type, nrow(df), zone),
        case$columns$name, case$columns$type)
  })
  setNames(lapply(seq_len(nrow(case$columns)), function(j) combine(lapply(per_page, `[[`, j))),
           case$columns$name)
}

# Values where our result and the jsonlite pipeline's disagree, per column
# that has any ("name (k of n)"). Numbers compare within a few ulps, since
# R's own text-to-double conversion is not always correctly rounded.
disagreeing <- function(a, b) {
  mismatches <- function(x, y) {
    if (inherits(x, "sfc"))
      return(sum(!mapply(function(p, q) isTRUE(all.equal(unclass(p), unclass(q), check.attributes = FALSE)), x, y)))
    if (is.list(x)) return(sum(mapply(mismatches, x, y)))
    same <- if (is.numeric(x)) abs(unclass(x) - unclass(y)) <= 1e-12 * pmax(1, abs(unclass(x))) else x == y
    sum(!((is.na(x) & is.na(y)) | (!is.na(x) & !is.na(y) & same %in% TRUE)))
  }
  k <- mapply(mismatches, a, b)
  n <- length(a[[1]])
  sprintf("%s (%d of %d)", names(a), k, n)[k > 0]
}

# ---- Timing ----------------------------------------------------------------

clock <- if (identical(Sys.getenv("BENCH_CLOCK"), "elapsed")) {
  function() proc.time()[["elapsed"]]
} else {
  function() { t <- proc.time(); t[["user.self"]] + t[["sys.self"]] }
}
# A contender that times itself (a C++ program run from here) returns its
# seconds classed "self_timed".
elapsed <- function(f) {
  gc(FALSE)
  t0 <- clock()
  out <- f()
  t <- clock() - t0
  if (inherits(out, "self_timed")) unclass(out) else t
}

# Medians over `reps` interleaved runs; a contender given fewer runs
# (runs[name]) stops early, NA runs are skipped.
time_all <- function(fs, reps, runs = integer()) {
  times <- lapply(fs, function(f) numeric(0))
  for (i in seq_len(reps))
    for (k in names(fs)) {
      if (!is.null(fs[[k]]) && i <= (if (is.na(runs[k])) reps else runs[k]))
        times[[k]] <- c(times[[k]], elapsed(fs[[k]]))
    }
  vapply(times, function(t) if (length(t)) median(t) else NA_real_, numeric(1))
}

seconds <- function(x) {
  out <- rep("-", length(x))
  ok <- !is.na(x)
  unit <- cut(x[ok], c(-Inf, 1e-6, 1e-3, 0.1, Inf), labels = FALSE)
  out[ok] <- sprintf(c("%.1f ns", "%.2f us", "%.2f ms", "%.3f s")[unit], x[ok] * c(1e9, 1e6, 1e3, 1)[unit])
  out
}

# ---- C++ programs ----------------------------------------------------------

# Every bench/cpp/<name>/CMakeLists.txt is built before the cases: the bare
# simdjson parse is timed beside the whole call, interleaved with it.
cpp_built <- list()
for (dir in list.dirs(file.path(root, "bench", "cpp"), recursive = FALSE)) {
  if (!file.exists(file.path(dir, "CMakeLists.txt"))) next
  build <- file.path(root, "build", "bench-cpp", basename(dir))
  message("building C++ ", basename(dir))
  cpp_built[[basename(dir)]] <-
    system2("cmake", c("-S", shQuote(dir), "-B", shQuote(build), "-DCMAKE_BUILD_TYPE=Release"),
            stdout = FALSE, stderr = FALSE) == 0 &&
    system2("cmake", c("--build", shQuote(build), "-j2"), stdout = FALSE, stderr = FALSE) == 0
}
cpp_dir <- case_dir("text10", 1e5, root)

# simdjson's bare DOM parse of a case's pages (warm parser), timed by the
# C++ program: its CPU time (or real time) per iteration.
bare_simdjson <- function(case) {
  exe <- file.path(root, "build", "bench-cpp", "convert", "convert_bench")
  if (!isTRUE(cpp_built$convert) || !file.exists(exe)) return(NULL)
  dir <- dirname(case$files[[1]])
  function() {
    out <- tempfile(fileext = ".json")
    on.exit(unlink(out))
    system2(exe, c("--benchmark_filter=^BM_BareParseSimdjson$", "--benchmark_min_time=0.2",
                   paste0("--benchmark_out=", out), "--benchmark_out_format=json"),
            stdout = FALSE, stderr = FALSE, env = paste0("VELTADEX_BENCH_DIR=", shQuote(dir)))
    b <- tryCatch(jsonlite::fromJSON(out)$benchmarks, error = function(e) NULL)
    if (is.null(b) || !nrow(b)) return(structure(NA_real_, class = "self_timed"))
    t <- if (identical(Sys.getenv("BENCH_CLOCK"), "elapsed")) b$real_time else b$cpu_time
    structure(t[1] * c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)[[b$time_unit[1]]], class = "self_timed")
  }
}

# ---- The suite -------------------------------------------------------------

quick <- "--quick" %in% args
load_at_start <- readLines("/proc/loadavg")
have_ours <- ours_loads()
if (!have_ours) message("veltadex::parse_data_json does not run here: its columns stay empty")
peers <- ensure_peers(root)
invisible(loadNamespace("sf"))
invisible(loadNamespace("jsonlite"))

readers <- list(
  yyjsonr = if ("yyjsonr" %in% peers) function(case) lapply(case$pages, yyjsonr::read_json_raw),
  RcppSimdJson = if ("RcppSimdJson" %in% peers) function(case) lapply(case$pages, RcppSimdJson::fparse))

# shape, rows, runs, runs of the jsonlite pipeline (0: not run) and of the
# generic readers (0: not run): the slow contenders get fewer runs on the big
# cases. Every case also times the eager call and the call followed by
# reading every string.
cases <- if (quick) {
  data.frame(shape = c("main", "scalar15", "text10", "text10", "points", "service", "service"),
             rows = c(1e4, 1e4, 1e4, 1e5, 1e5, 1e4, 1e5),
             reps = 3, jsonlite = c(1, 1, 1, 0, 1, 1, 0), readers = 3)
} else {
  data.frame(shape = c("main", "main", "main", "scalar15", "scalar15", "scalar15", "text10", "text10", "text10",
                       "wide200", "wide200", "points", "points", "service", "service", "service", "service"),
             rows = c(1e4, 1e5, 1e6, 1e4, 1e5, 1e6, 1e4, 1e5, 1e6, 1e4, 1e5, 1e5, 1e6, 1e4, 1e5, 1e6, 3e6),
             reps = c(7, 5, 3, 7, 5, 3, 7, 7, 3, 3, 3, 5, 3, 7, 5, 3, 3),
             jsonlite = c(3, 1, 0, 3, 1, 0, 3, 1, 0, 1, 0, 1, 0, 3, 1, 0, 0),
             readers = c(7, 3, 1, 7, 3, 1, 7, 5, 1, 1, 1, 3, 3, 7, 3, 1, 0))
}
# The three-million-row case is timed against as many rows read in calls of
# 100,000 (interleaved), for its time per row. The peers are not run on it:
# on 3 GB of pages they would hold about 10 GB beside ours and take minutes
# a run.
batch_rows <- 1e5

rows_out <- list()
notes <- character()
one_of_ten <- NA_real_
whole_over_bare <- NA_real_
big_over_batch <- NA_real_
big_label <- NA_character_
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  label <- sprintf("%s %s", cs$shape, format(cs$rows, big.mark = ",", scientific = FALSE))
  message("case ", label)
  case <- case_pages(cs$shape, cs$rows, root)
  big <- cs$rows > 1e6
  batch <- if (have_ours && big) case_pages(cs$shape, batch_rows, root)
  fs <- c(list(ours = if (have_ours) function() ours(case),
               ours_eager = if (have_ours) function() ours_eager(case),
               ours_read = if (have_ours) function() ours_read(case),
               jsonlite = if (cs$jsonlite > 0) function() jsonlite_pipeline(case),
               batch = if (!is.null(batch)) function() for (b in seq_len(cs$rows / batch_rows)) ours(batch)),
          lapply(readers, function(r) if (!is.null(r) && cs$readers > 0) function() r(case)))
  one_number <- have_ours && cs$shape == "text10" && cs$rows == 1e5
  if (one_number) {
    fs$ours_one_number <- function() ours_one_number(case)
    fs$bare_simdjson <- bare_simdjson(case)
  }
  fs <- Filter(Negate(is.null), fs)
  t <- time_all(fs, cs$reps, runs = c(jsonlite = cs$jsonlite, yyjsonr = cs$readers,
                                      RcppSimdJson = cs$readers))
  get <- function(k) if (k %in% names(t)) t[[k]] else NA_real_
  if (have_ours && cs$shape %in% c("main", "service") && cs$rows == 1e4) {
    diff <- disagreeing(ours(case), jsonlite_pipeline(case))
    notes <- c(notes, if (length(diff)) paste0("jsonlite pipeline differs from ours in ", label, ": ",
                                               paste(diff, collapse = ", "))
                      else paste("jsonlite pipeline and ours agree on every column of", label))
  }
  if (one_number) {
    one_of_ten <- get("ours_one_number") / get("ours")
    notes <- c(notes, sprintf("text10 100,000: one number column of the ten %s, all ten %s: %.2fx",
                              seconds(get("ours_one_number")), seconds(get("ours")), one_of_ten))
    whole_over_bare <- get("ours") / get("bare_simdjson")
    notes <- c(notes, sprintf(paste("text10 100,000: simdjson's bare DOM parse of the pages (warm parser, C++,",
                                    "interleaved with the calls) %s; the whole call takes %.2fx that"),
                              seconds(get("bare_simdjson")), whole_over_bare))
  }
  if (big && have_ours) {
    big_label <- label
    big_over_batch <- get("ours") / get("batch")
    notes <- c(notes, sprintf(paste("%s: one call %s, the same number of rows in %d calls of %s rows %s",
                                    "(interleaved): time per row %.2fx"),
                              label, seconds(get("ours")), as.integer(cs$rows / batch_rows),
                              format(batch_rows, big.mark = ",", scientific = FALSE), seconds(get("batch")),
                              big_over_batch))
  }
  best_peer <- suppressWarnings(min(get("yyjsonr"), get("RcppSimdJson"), na.rm = TRUE))
  row <- data.frame(
    case = label, rows = case$rows, MB = case$bytes / 1e6, ours = get("ours"), eager = get("ours_eager"),
    jsonlite = get("jsonlite"), yyjsonr = get("yyjsonr"), RcppSimdJson = get("RcppSimdJson"),
    x_jsonlite = get("jsonlite") / get("ours"),
    x_best_peer = if (is.finite(best_peer)) best_peer / get("ours") else NA_real_,
    read_over_eager = get("ours_read") / get("ours_eager"),
    MB_s = case$bytes / 1e6 / get("ours"), mem_per_byte = NA_real_,
    note = if (big) "peers and jsonlite pipeline not run (about 10 GB and minutes)"
           else if (cs$shape == "points" && cs$jsonlite == 0) "whole call; the column alone: geometry harness below"
           else if (cs$jsonlite == 0) "jsonlite pipeline not run (minutes)" else "")
  # The child process loads its own copy of the pages: this one lets go of
  # its copy first.
  rm(case, batch)
  gc(FALSE)
  if (have_ours) row$mem_per_byte <- memory_per_byte(cs$shape, cs$rows)
  rows_out[[length(rows_out) + 1]] <- row
}
table <- do.call(rbind, rows_out)

# Time per row over sizes, interleaved so that a change of load on the
# shared machine falls on every size alike; a smaller size is called in a
# batch that reads as many rows as one call of the largest.
flatness <- c()
sizes <- if (quick) c(1e4, 1e5) else c(1e4, 1e5, 1e6)
if (have_ours) for (sh in c("main", "scalar15", "text10", "points", "service")) {
  message("time per row, ", sh)
  by_size <- lapply(sizes, function(n) case_pages(sh, n, root))
  batch <- as.integer(max(sizes) / sizes)
  us <- matrix(NA_real_, 3, length(sizes))
  for (r in seq_len(nrow(us)))
    for (k in seq_along(sizes))
      us[r, k] <- elapsed(function() for (b in seq_len(batch[k])) ours(by_size[[k]])) / (batch[k] * sizes[k]) * 1e6
  per_row <- apply(us, 2, median)
  flatness[sh] <- max(per_row) / min(per_row)
  notes <- c(notes, sprintf("time per row, %s shape, %s rows (interleaved, medians of 3): %s us; max/min %.2f", sh,
                            paste(format(sizes, big.mark = ",", scientific = FALSE, trim = TRUE), collapse = " / "),
                            paste(sprintf("%.2f", per_row), collapse = " / "), flatness[[sh]]))
  rm(by_size)
  gc(FALSE)
}

# A minor collection right after a big call whose result stays alive, lazy
# and eager, each in its own child process.
gc_rows <- if (quick) 1e5 else 1e6
gc_after <- list()
if (have_ours) for (sh in if (quick) "service" else c("main", "text10", "service")) {
  message("minor gc after a call, ", sh)
  lazy <- minor_gc(sh, gc_rows, "lazy")
  eager <- minor_gc(sh, gc_rows, "eager")
  gc_after[[sh]] <- c(lazy = lazy[2], eager = eager[2])
  notes <- c(notes, sprintf(paste("minor gc() (wall clock, median of 7) after one %s %s call whose result stays alive:",
                                  "lazy %s, eager %s (before the call: %s, %s)"),
                            sh, format(gc_rows, big.mark = ",", scientific = FALSE), seconds(lazy[2]),
                            seconds(eager[2]), seconds(lazy[1]), seconds(eager[1])))
}

# ---- C++ micro-benchmarks --------------------------------------------------

# Runs the programs built above; the conversion and the bare parses get the
# two pages of text10 100,000 through VELTADEX_BENCH_DIR, and the core and
# simdjson's bare parse run again on service 100,000 for the notes.
run_cpp <- function(exe, dir, filter = NULL) {
  out <- tempfile(fileext = ".json")
  on.exit(unlink(out))
  system2(exe, c("--benchmark_format=console", paste0("--benchmark_out=", out),
                 "--benchmark_out_format=json", "--benchmark_min_time=0.5",
                 if (!is.null(filter)) paste0("--benchmark_filter=", shQuote(filter))),
          stdout = FALSE, stderr = FALSE, env = paste0("VELTADEX_BENCH_DIR=", shQuote(dir)))
  if (!file.exists(out)) return(NULL)
  b <- tryCatch(jsonlite::fromJSON(out)$benchmarks, error = function(e) NULL)
  if (is.null(b) || !nrow(b)) return(NULL)
  b$seconds <- (if (identical(Sys.getenv("BENCH_CLOCK"), "elapsed")) b$real_time else b$cpu_time) *
    c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)[b$time_unit]
  b
}
cpp_rows <- list()
for (dir in names(cpp_built)) {
  if (!cpp_built[[dir]]) {
    notes <- c(notes, sprintf("C++ %s: did not build", dir))
    next
  }
  message("C++ ", dir)
  build <- file.path(root, "build", "bench-cpp", dir)
  exes <- list.files(build, full.names = TRUE)
  exes <- exes[file.access(exes, 1) == 0 & !dir.exists(exes)]
  for (exe in exes) {
    b <- run_cpp(exe, cpp_dir)
    if (is.null(b)) {
      notes <- c(notes, sprintf("C++ %s: gave no figures", basename(exe)))
      next
    }
    num <- function(k) if (is.null(b[[k]])) rep(NA_real_, nrow(b)) else b[[k]]
    cpp_rows[[length(cpp_rows) + 1]] <- data.frame(
      case = paste("C++", b$name), rows = NA, MB = NA, ours = b$seconds, eager = NA,
      jsonlite = NA, yyjsonr = NA, RcppSimdJson = NA, x_jsonlite = NA, x_best_peer = NA,
      read_over_eager = NA, MB_s = num("bytes_per_second") / 1e6, mem_per_byte = NA,
      note = ifelse(is.na(num("items_per_second")), ifelse(is.na(num("error_message")), "",
                                                           num("error_message")),
                    sprintf("%.1f M items/s", num("items_per_second") / 1e6)))
  }
}
if (length(cpp_rows)) {
  cpp <- do.call(rbind, cpp_rows)
  cpp_time <- function(name) {
    t <- cpp$ours[cpp$case == paste("C++", name)]
    if (length(t) == 1) t else NA_real_
  }
  for (k in c("BM_ConvertPages", "BM_ConvertPagesExact", "BM_ConvertPagesOneNumber"))
    for (lib in c("BM_BareParseSimdjson", "BM_BareParse"))
      if (!is.na(cpp_time(k)) && !is.na(cpp_time(lib)))
        notes <- c(notes, sprintf("C++, text10 100,000: %s takes %.2fx the time of %s bare parse", k,
                                  cpp_time(k) / cpp_time(lib),
                                  if (lib == "BM_BareParse") "RapidJSON's" else "simdjson's (warm parser)"))
  table <- rbind(table, cpp)
}
core_over_bare <- if (length(cpp_rows)) cpp_time("BM_ConvertPages") / cpp_time("BM_BareParseSimdjson") else NA_real_
convert_exe <- file.path(root, "build", "bench-cpp", "convert", "convert_bench")
if (isTRUE(cpp_built$convert) && file.exists(convert_exe)) {
  message("C++ convert, service 100,000")
  b <- run_cpp(convert_exe, case_dir("service", 1e5, root), "^BM_(ConvertPages|BareParseSimdjson)$")
  t <- if (is.null(b)) numeric() else setNames(b$seconds, b$name)
  if (all(c("BM_ConvertPages", "BM_BareParseSimdjson") %in% names(t)))
    notes <- c(notes, sprintf(paste("C++, service 100,000: BM_ConvertPages %s, simdjson's bare parse (warm parser)",
                                    "%s: %.2fx"), seconds(t[["BM_ConvertPages"]]),
                              seconds(t[["BM_BareParseSimdjson"]]),
                              t[["BM_ConvertPages"]] / t[["BM_BareParseSimdjson"]]))
}

# The geometry harness times the point column builder alone against the
# allocation floor in C; its own report is kept as it is.
geometry <- file.path(root, "bench", "geometry", "run.R")
if (file.exists(geometry)) {
  message("geometry harness")
  out <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(geometry), if (quick) "1e5" else "1e6", "5"),
                 stdout = TRUE, stderr = FALSE,
                 env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))))
  notes <- c(notes, paste("geometry harness:", trimws(out)))
}

# ---- Targets ---------------------------------------------------------------

# Each figure the conversion is held to, with what this run measured.
r_table <- table[!startsWith(table$case, "C++ "), ]
r_shape <- sub(" .*", "", r_table$case)
# `met` NA: not measured; a figure without a goal is reported only.
target <- function(figure, goal, value, met, where = "") {
  data.frame(figure = figure, target = goal,
             measured = if (is.na(value)) "-" else paste0(formatC(value, format = "f", digits = 2), where),
             met = if (is.na(value) || is.na(met)) "not measured" else if (goal == "reported") "reported"
                   else if (met) "met" else "MISSED")
}
worst <- function(x, cases, pick) {
  if (all(is.na(x))) return(list(value = NA_real_, where = ""))
  i <- pick(x)
  list(value = x[i], where = sprintf(" (%s)", cases[i]))
}
targets <- list()
add <- function(...) targets[[length(targets) + 1]] <<- target(...)
for (sh in unique(r_shape)) {
  one <- r_table[r_shape == sh, ]
  w <- worst(one$x_best_peer, one$case, which.min)
  add(sprintf("%s: faster peer's time / ours, lowest", sh), if (sh == "points") "reported" else ">= 3",
      w$value, w$value >= 3, w$where)
  w <- worst(one$x_jsonlite, one$case, which.min)
  add(sprintf("%s: jsonlite pipeline's time / ours, lowest", sh), ">= 30", w$value, w$value >= 30, w$where)
  w <- worst(one$read_over_eager, one$case, which.max)
  add(sprintf("%s: call and reading every string once / eager call, highest", sh), "<= 1.1",
      w$value, w$value <= 1.1, w$where)
}
texts <- r_shape != "points"
w <- worst(r_table$mem_per_byte[texts], r_table$case[texts], which.max)
add("shapes with texts: peak memory beyond the pages per page byte, highest", "<= 1.0", w$value, w$value <= 1.0,
    w$where)
w <- worst(r_table$mem_per_byte[!texts], r_table$case[!texts], which.max)
add("points: peak memory beyond the pages per page byte, highest", "<= 1.7", w$value, w$value <= 1.7, w$where)
add("text10 100,000: one number column / all ten", "<= 0.4", one_of_ten, one_of_ten <= 0.4)
add("text10 100,000: C++ core alone (BM_ConvertPages) / simdjson's bare DOM parse (warm)", "<= 3",
    core_over_bare, core_over_bare <= 3)
add("text10 100,000: whole call / simdjson's bare DOM parse (warm)", "<= 5", whole_over_bare, whole_over_bare <= 5)
for (sh in names(flatness))
  add(sprintf("%s: time per row, max/min over %s-%s rows", sh,
              format(min(sizes), big.mark = ",", scientific = FALSE),
              format(max(sizes), big.mark = ",", scientific = FALSE)), "<= 1.3",
      flatness[[sh]], flatness[[sh]] <= 1.3)
if (!is.na(big_label))
  add(sprintf("%s: time per row / in calls of %s rows", big_label,
              format(batch_rows, big.mark = ",", scientific = FALSE)), "<= 1.5", big_over_batch, big_over_batch <= 1.5)
for (sh in names(gc_after))
  for (mode in c("lazy", "eager"))
    add(sprintf("%s %s: minor gc() right after the call, %s, ms", sh, format(gc_rows, big.mark = ",",
                                                                               scientific = FALSE), mode),
        "reported", gc_after[[sh]][[mode]] * 1e3, TRUE)
targets <- do.call(rbind, targets)
target_md <- c("| figure | target | measured | met |", "| --- | --- | --- | --- |",
               apply(targets, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))

# ---- Report ----------------------------------------------------------------

fmt <- function(x, digits) ifelse(is.na(x), "-", formatC(x, format = "f", digits = digits, big.mark = ","))
shown <- data.frame(
  case = table$case, rows = fmt(table$rows, 0), MB = fmt(table$MB, 1),
  ours = seconds(table$ours), eager = seconds(table$eager), jsonlite = seconds(table$jsonlite),
  yyjsonr = seconds(table$yyjsonr), RcppSimdJson = seconds(table$RcppSimdJson),
  `jsonlite/ours` = fmt(table$x_jsonlite, 1), `best peer/ours` = fmt(table$x_best_peer, 2),
  `read/eager` = fmt(table$read_over_eager, 2),
  `MB/s` = fmt(table$MB_s, 0), `mem/byte` = fmt(table$mem_per_byte, 2), note = table$note,
  check.names = FALSE)
markdown <- c(paste0("| ", paste(names(shown), collapse = " | "), " |"),
              paste0("|", paste(rep(" --- |", ncol(shown)), collapse = "")),
              apply(shown, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))

cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
commit <- system2("git", c("-C", shQuote(root), "rev-parse", "--short", "HEAD"), stdout = TRUE)
dirty <- length(system2("git", c("-C", shQuote(root), "status", "--porcelain", "--untracked-files=no"),
                        stdout = TRUE)) > 0
session <- c(
  sprintf("date: %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z")),
  sprintf("commit: %s%s", commit, if (dirty) " (with uncommitted changes)" else ""),
  sprintf("R: %s; CPU: %s, %d cores; memory: %.0f GiB", R.version.string, cpu,
          parallel::detectCores(), as.numeric(gsub("[^0-9]", "",
            grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE))) / 2^20),
  sprintf("session time zone: %s; peers: %s", Sys.timezone(),
          paste(vapply(peers, function(p) paste(p, packageVersion(p)), ""), collapse = ", ")),
  sprintf("times: %s, medians of interleaved runs; C++ rows: Google Benchmark's %s per iteration, Release build",
          if (identical(Sys.getenv("BENCH_CLOCK"), "elapsed")) "wall clock" else "CPU time (user + system)",
          if (identical(Sys.getenv("BENCH_CLOCK"), "elapsed")) "real time" else "CPU time"),
  sprintf("load average (1, 5, 15 min) at start: %s; at end: %s",
          paste(strsplit(load_at_start, " ")[[1]][1:3], collapse = ", "),
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = ", ")),
  sprintf(paste("ours: the call as a user makes it; eager: the same with options(%s = FALSE); read/eager: the",
                "call followed by nchar() over every character vector of the result (url and location members",
                "included), over the eager call"), lazy_option),
  sprintf("run time: %.1f minutes", (proc.time()[["elapsed"]] - started) / 60),
  if (quick) "quick run (--quick): small cases only")
report <- c(markdown, "", target_md, "", paste0("- ", c(session, notes)))
writeLines(report)
dir.create(file.path(root, "bench", "results"), showWarnings = FALSE)
writeLines(report, file.path(root, "bench", "results", if (quick) "quick.md" else "latest.md"))
