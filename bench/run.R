# The benchmark suite: parse_data_json against what an R user would write
# instead, against generic JSON readers on the same bytes and DuckDB's typed
# JSON reader on the same pages as files, and the C++ micro-benchmarks of the
# core. Run from the repository root:
#
#   Rscript bench/run.R [--quick] [--resume]   (bench/run.sh installs first)
#
# Each finished case is kept in build/bench/checkpoint-<full|quick>.rds; with
# --resume a run that was killed (a big case can meet the machine's memory
# limit while other work runs) goes on after the last finished case, for the
# same commit only. A run that ends removes its checkpoint.
#
# Every timed run gives wall clock and CPU time (user + system of all of
# this process's threads) from one proc.time() pair; the figures are medians
# of interleaved runs in this one process. Our call runs at one thread and
# at the default thread count: CPU time is what waiting on other work on the
# shared machine inflates least, wall clock is what shows the threads' gain.
# Memory and the collector after a big call are measured in a fresh child
# process per case. The table is printed and saved with the session details
# under bench/results/ (latest.md, or quick.md for --quick).
args <- commandArgs(trailingOnly = TRUE)
started <- proc.time()[["elapsed"]]
root <- normalizePath(".")
source(file.path(root, "bench", "generate.R"))
source(file.path(root, "bench", "peers.R"))
source(file.path(root, "bench", "duckdb.R"))
lib <- Sys.getenv("BENCH_LIB", file.path(root, "build", "rlib"))  # BENCH_LIB: an earlier build to time
.libPaths(c(lib, peer_lib(root), .libPaths()))
meta_url <- "https://data.example.org/api/views/abcd-1234"

ours_loads <- function() {
  ok <- tryCatch(is.list(veltadex::parse_data_json(list(charToRaw("[{\"a\":\"1\"}]")),
                                                   "[\"a\"]", "[\"number\"]", meta_url)),
                 error = function(e) FALSE)
  isTRUE(ok)
}

ours <- function(case) veltadex::parse_data_json(case$pages, case$names, case$types, meta_url)

# The call on one thread. A package that does not read the option runs the
# default: both rows then show the same one-thread figures.
ours_one_thread <- function(case) {
  old <- options(veltadex.threads = 1L)
  on.exit(options(old))
  ours(case)
}

# The cores this process may run on (its CPU affinity), from
# /proc/self/status; NA where that file does not say.
affinity_cores <- function() {
  line <- tryCatch(grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE),
                   error = function(e) character())
  if (length(line) != 1) return(NA_integer_)
  ranges <- strsplit(strsplit(trimws(sub("^[^:]*:", "", line)), ",")[[1]], "-")
  sum(vapply(ranges, function(r) diff(as.integer(c(r, r)[1:2])) + 1L, integer(1)))
}

# The thread count of a call made without our option setting it. The package
# does not report it, so this follows the order it reads them in: the option,
# VELTADEX_THREADS, else the logical cores within this process's affinity,
# never more than OMP_THREAD_LIMIT where set.
default_threads <- function() {
  positive <- function(x) {
    x <- suppressWarnings(as.integer(x))
    if (length(x) == 1 && !is.na(x) && x >= 1) x else NA_integer_
  }
  n <- positive(getOption("veltadex.threads"))
  if (is.na(n)) n <- positive(Sys.getenv("VELTADEX_THREADS"))
  if (is.na(n)) n <- min(parallel::detectCores(logical = TRUE), affinity_cores(), na.rm = TRUE)
  limit <- positive(Sys.getenv("OMP_THREAD_LIMIT"))
  if (!is.na(limit)) n <- min(n, limit)
  as.integer(n)
}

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

# Wall clock and CPU time (user + system, every thread of this process) of
# one run, from one proc.time() pair. A contender that times itself (a
# program run from here) returns its own c(wall, cpu) classed "self_timed".
elapsed <- function(f) {
  gc(FALSE)
  t0 <- proc.time()
  out <- f()
  t <- proc.time() - t0
  if (inherits(out, "self_timed")) return(unclass(out))
  c(wall = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}

# Medians of wall and CPU time over `reps` interleaved runs, as list(wall =,
# cpu =) of named vectors; a contender given fewer runs (runs[name]) stops
# early, NA runs are skipped.
time_all <- function(fs, reps, runs = integer()) {
  times <- lapply(fs, function(f) matrix(numeric(0), 0, 2))
  for (i in seq_len(reps))
    for (k in names(fs)) {
      if (!is.null(fs[[k]]) && i <= (if (is.na(runs[k])) reps else runs[k]))
        times[[k]] <- rbind(times[[k]], elapsed(fs[[k]]))
    }
  med <- function(j) vapply(times, function(t) if (nrow(t)) median(t[, j], na.rm = TRUE) else NA_real_,
                            numeric(1))
  list(wall = med(1), cpu = med(2))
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
# C++ program: its real and CPU time per iteration.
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
    if (is.null(b) || !nrow(b)) return(structure(c(wall = NA_real_, cpu = NA_real_), class = "self_timed"))
    unit <- c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)[[b$time_unit[1]]]
    structure(c(wall = b$real_time[1], cpu = b$cpu_time[1]) * unit, class = "self_timed")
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

# shape, rows, runs, runs of the jsonlite pipeline (0: not run), of the
# generic readers (0: not run) and of DuckDB at each thread count (0: not
# run): the slow contenders get fewer runs on the big cases. Every case also
# times the call on one thread, the eager call and the call followed by
# reading every string.
cases <- if (quick) {
  data.frame(shape = c("main", "scalar15", "text10", "text10", "points", "service", "service"),
             rows = c(1e4, 1e4, 1e4, 1e5, 1e5, 1e4, 1e5),
             reps = 3, jsonlite = c(1, 1, 1, 0, 1, 1, 0), readers = 3, duckdb = c(0, 0, 0, 0, 0, 3, 3))
} else {
  data.frame(shape = c("main", "main", "main", "scalar15", "scalar15", "scalar15", "text10", "text10", "text10",
                       "wide200", "wide200", "points", "points", "service", "service", "service", "service"),
             rows = c(1e4, 1e5, 1e6, 1e4, 1e5, 1e6, 1e4, 1e5, 1e6, 1e4, 1e5, 1e5, 1e6, 1e4, 1e5, 1e6, 3e6),
             reps = c(7, 5, 3, 7, 5, 3, 7, 7, 3, 3, 3, 5, 3, 7, 5, 3, 3),
             jsonlite = c(3, 1, 0, 3, 1, 0, 3, 1, 0, 1, 0, 1, 0, 3, 1, 0, 0),
             readers = c(7, 3, 1, 7, 3, 1, 7, 5, 1, 1, 1, 3, 3, 7, 3, 1, 0),
             duckdb = c(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 3, 3, 0))
}
# The three-million-row case is timed against as many rows read in calls of
# 100,000 (interleaved), for its time per row. The peers are not run on it:
# on 3 GB of pages they would hold about 10 GB beside ours and take minutes
# a run.
batch_rows <- 1e5
# DuckDB runs at one and two threads; its figure is the faster of the two.
duckdb_threads <- c(1L, 2L)
have_duckdb <- duckdb_installed(root)
duckdb_version <- "-"
duckdb_package <- if (have_duckdb) duckdb_package_version(root) else "-"
threads <- default_threads()

# CPU time of the call (one thread, lazy strings) in the last full run
# before the call had threads (commit 3fa8f76): the one-thread rows must not
# be slower. Another run on a shared machine: a few per cent either way is
# load, not code.
before_threads <- c(
  "main 10,000" = 0.048, "main 100,000" = 0.445, "main 1,000,000" = 4.454,
  "scalar15 10,000" = 0.016, "scalar15 100,000" = 0.156, "scalar15 1,000,000" = 1.512,
  "text10 10,000" = 0.012, "text10 100,000" = 0.110, "text10 1,000,000" = 1.087,
  "wide200 10,000" = 0.501, "wide200 100,000" = 5.667, "points 100,000" = 0.029, "points 1,000,000" = 0.277,
  "service 10,000" = 0.038, "service 100,000" = 0.369, "service 1,000,000" = 3.741,
  "service 3,000,000" = 12.858)

rows_out <- list()
notes <- character()
one_of_ten <- NA_real_
whole_over_bare <- NA_real_
big_over_batch <- NA_real_
big_label <- NA_character_
checkpoint <- file.path(root, "build", "bench", sprintf("checkpoint-%s.rds", if (quick) "quick" else "full"))
checkpointed <- c("rows_out", "notes", "one_of_ten", "whole_over_bare", "big_over_batch", "big_label",
                  "duckdb_version", "load_at_start")
commit_now <- tryCatch(system2("git", c("-C", shQuote(root), "rev-parse", "HEAD"), stdout = TRUE, stderr = FALSE),
                       error = function(e) "", warning = function(w) "")
if ("--resume" %in% args && file.exists(checkpoint)) {
  kept <- readRDS(checkpoint)
  if (identical(kept$commit, commit_now)) {
    for (k in checkpointed) assign(k, kept$state[[k]])
    started <- proc.time()[["elapsed"]] - kept$elapsed
    message("resuming after ", length(rows_out), " finished cases")
  } else {
    message("the checkpoint is of another commit: starting again")
  }
}
done_cases <- vapply(rows_out, function(r) r$case, "")
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  label <- sprintf("%s %s", cs$shape, format(cs$rows, big.mark = ",", scientific = FALSE))
  if (label %in% done_cases) next
  message("case ", label)
  case <- case_pages(cs$shape, cs$rows, root)
  big <- cs$rows > 1e6
  batch <- if (have_ours && big) case_pages(cs$shape, batch_rows, root)
  fs <- c(list(ours_one = if (have_ours) function() ours_one_thread(case),
               ours = if (have_ours) function() ours(case),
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
  # DuckDB runs in its own process, after the interleaved runs.
  for (k in duckdb_threads) {
    d <- if (cs$duckdb > 0 && have_duckdb) duckdb_read(case, k, cs$duckdb, root)
         else c(wall = NA_real_, cpu = NA_real_)
    if (!is.null(attr(d, "version"))) duckdb_version <- attr(d, "version")
    t$wall[[paste0("duckdb_", k)]] <- d[["wall"]]
    t$cpu[[paste0("duckdb_", k)]] <- d[["cpu"]]
  }
  # get(k): the median wall clock of contender k, get(k, "cpu") its CPU time.
  get <- function(k, clock = "wall") if (k %in% names(t[[clock]])) t[[clock]][[k]] else NA_real_
  if (have_ours && cs$shape %in% c("main", "service") && cs$rows == 1e4) {
    diff <- disagreeing(ours(case), jsonlite_pipeline(case))
    notes <- c(notes, if (length(diff)) paste0("jsonlite pipeline differs from ours in ", label, ": ",
                                               paste(diff, collapse = ", "))
                      else paste("jsonlite pipeline and ours agree on every column of", label))
  }
  if (one_number) {
    one_of_ten <- get("ours_one_number", "cpu") / get("ours", "cpu")
    notes <- c(notes, sprintf("text10 100,000: one number column of the ten %s, all ten %s (CPU, %d threads): %.2fx",
                              seconds(get("ours_one_number", "cpu")), seconds(get("ours", "cpu")), threads,
                              one_of_ten))
    whole_over_bare <- get("ours_one", "cpu") / get("bare_simdjson", "cpu")
    notes <- c(notes, sprintf(paste("text10 100,000: simdjson's bare DOM parse of the pages (warm parser, C++,",
                                    "interleaved with the calls) %s CPU; the whole call on one thread takes %.2fx",
                                    "that; at %d threads %.2fx in wall clock"),
                              seconds(get("bare_simdjson", "cpu")), whole_over_bare, threads,
                              get("ours") / get("bare_simdjson")))
  }
  if (big && have_ours) {
    big_label <- label
    big_over_batch <- get("ours", "cpu") / get("batch", "cpu")
    notes <- c(notes, sprintf(paste("%s: one call %s CPU (%s wall), the same number of rows in %d calls of %s rows",
                                    "%s CPU (%s wall), interleaved, %d threads: time per row %.2fx (CPU)"),
                              label, seconds(get("ours", "cpu")), seconds(get("ours")),
                              as.integer(cs$rows / batch_rows),
                              format(batch_rows, big.mark = ",", scientific = FALSE), seconds(get("batch", "cpu")),
                              seconds(get("batch")), threads, big_over_batch))
  }
  best_peer <- suppressWarnings(min(get("yyjsonr"), get("RcppSimdJson"), na.rm = TRUE))
  best_duckdb <- suppressWarnings(min(get("duckdb_1"), get("duckdb_2"), na.rm = TRUE))
  row <- data.frame(
    case = label, rows = case$rows, MB = case$bytes / 1e6,
    ours_one = get("ours_one"), ours_one_cpu = get("ours_one", "cpu"),
    ours = get("ours"), ours_cpu = get("ours", "cpu"),
    eager = get("ours_eager"), eager_cpu = get("ours_eager", "cpu"),
    jsonlite = get("jsonlite"), jsonlite_cpu = get("jsonlite", "cpu"),
    yyjsonr = get("yyjsonr"), yyjsonr_cpu = get("yyjsonr", "cpu"),
    RcppSimdJson = get("RcppSimdJson"), RcppSimdJson_cpu = get("RcppSimdJson", "cpu"),
    duckdb_1 = get("duckdb_1"), duckdb_1_cpu = get("duckdb_1", "cpu"),
    duckdb_2 = get("duckdb_2"), duckdb_2_cpu = get("duckdb_2", "cpu"),
    speedup = get("ours_one") / get("ours"), cpu_over_one = get("ours", "cpu") / get("ours_one", "cpu"),
    x_jsonlite = get("jsonlite") / get("ours"),
    x_best_peer = if (is.finite(best_peer)) best_peer / get("ours") else NA_real_,
    x_duckdb = if (is.finite(best_duckdb)) best_duckdb / get("ours") else NA_real_,
    read_over_eager = get("ours_read", "cpu") / get("ours_eager", "cpu"),
    one_over_before = get("ours_one", "cpu") / (if (label %in% names(before_threads)) before_threads[[label]]
                                                  else NA_real_),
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
  dir.create(dirname(checkpoint), showWarnings = FALSE, recursive = TRUE)
  saveRDS(list(commit = commit_now, elapsed = proc.time()[["elapsed"]] - started,
               state = mget(checkpointed)), checkpoint)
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
  us <- array(NA_real_, c(3, length(sizes), 2))
  for (r in seq_len(dim(us)[1]))
    for (k in seq_along(sizes))
      us[r, k, ] <- elapsed(function() for (b in seq_len(batch[k])) ours(by_size[[k]])) / (batch[k] * sizes[k]) * 1e6
  wall_per_row <- apply(us[, , 1, drop = FALSE], 2, median)
  per_row <- apply(us[, , 2, drop = FALSE], 2, median)
  # The figure is CPU time: a small call may stay on one thread where a big
  # one spreads over several, which wall clock would count as a change of
  # cost per row.
  flatness[sh] <- max(per_row) / min(per_row)
  notes <- c(notes, sprintf(paste("time per row, %s shape, %s rows (interleaved, medians of 3, %d threads): CPU %s us,",
                                  "max/min %.2f; wall %s us"), sh,
                            paste(format(sizes, big.mark = ",", scientific = FALSE, trim = TRUE), collapse = " / "),
                            threads, paste(sprintf("%.2f", per_row), collapse = " / "), flatness[[sh]],
                            paste(sprintf("%.2f", wall_per_row), collapse = " / ")))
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
  unit <- c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)[b$time_unit]
  b$wall <- b$real_time * unit
  b$seconds <- b$cpu_time * unit
  b
}
# A data frame with the columns of `like`, NA where `df` has none.
fill_like <- function(df, like) {
  for (k in setdiff(names(like), names(df))) df[[k]] <- rep(NA, nrow(df))
  df[names(like)]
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
    cpp_rows[[length(cpp_rows) + 1]] <- fill_like(data.frame(
      case = paste("C++", b$name), ours_one = b$wall, ours_one_cpu = b$seconds,
      MB_s = num("bytes_per_second") / 1e6,
      note = ifelse(is.na(num("items_per_second")), ifelse(is.na(num("error_message")), "",
                                                           num("error_message")),
                    sprintf("%.1f M items/s", num("items_per_second") / 1e6))), table)
  }
}
if (length(cpp_rows)) {
  cpp <- do.call(rbind, cpp_rows)
  cpp_time <- function(name) {
    t <- cpp$ours_one_cpu[cpp$case == paste("C++", name)]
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
  # A harness that fails to build or run says so here instead of leaving an empty note.
  if (!is.null(attr(out, "status")) || !length(out))
    out <- sprintf("failed (status %s); Rscript bench/geometry/run.R shows why",
                   if (is.null(attr(out, "status"))) "0, no output" else attr(out, "status"))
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
  add(sprintf("%s: faster peer's time / ours at %d threads, wall, lowest", sh, threads),
      if (sh == "points") "reported" else ">= 3", w$value, w$value >= 3, w$where)
  w <- worst(one$x_jsonlite, one$case, which.min)
  add(sprintf("%s: jsonlite pipeline's time / ours at %d threads, wall, lowest", sh, threads), ">= 30",
      w$value, w$value >= 30, w$where)
  w <- worst(one$read_over_eager, one$case, which.max)
  add(sprintf("%s: call and reading every string once / eager call, CPU, highest", sh), "<= 1.1",
      w$value, w$value <= 1.1, w$where)
}
for (label in c("service 100,000", "service 1,000,000", "text10 100,000")) {
  one <- r_table[r_table$case == label, ]
  if (!nrow(one)) next
  add(sprintf("%s: wall clock, one thread / %d threads", label, threads), ">= 1.8", one$speedup,
      one$speedup >= 1.8)
  add(sprintf("%s: CPU time, %d threads / one thread", label, threads), "<= 1.15", one$cpu_over_one,
      one$cpu_over_one <= 1.15)
}
for (label in c("service 100,000", "service 1,000,000")) {
  one <- r_table[r_table$case == label, ]
  if (!nrow(one)) next
  add(sprintf("%s: DuckDB read_json, faster of 1 and 2 threads / ours at %d threads, wall", label, threads),
      ">= 2", one$x_duckdb, one$x_duckdb >= 2)
}
w <- worst(r_table$one_over_before, r_table$case, which.max)
add("one thread: CPU time / the last run before threads, highest", "<= 1.05", w$value, w$value <= 1.05, w$where)
texts <- r_shape != "points"
w <- worst(r_table$mem_per_byte[texts], r_table$case[texts], which.max)
add("shapes with texts: peak memory beyond the pages per page byte, highest", "<= 1.0", w$value, w$value <= 1.0,
    w$where)
w <- worst(r_table$mem_per_byte[!texts], r_table$case[!texts], which.max)
add("points: peak memory beyond the pages per page byte, highest", "<= 1.7", w$value, w$value <= 1.7, w$where)
add("text10 100,000: one number column / all ten, CPU", "<= 0.4", one_of_ten, one_of_ten <= 0.4)
add("text10 100,000: C++ core alone, one thread (BM_ConvertPages) / simdjson's bare DOM parse (warm), CPU", "<= 3",
    core_over_bare, core_over_bare <= 3)
add("text10 100,000: whole call, one thread / simdjson's bare DOM parse (warm), CPU", "<= 5", whole_over_bare,
    whole_over_bare <= 5)
for (sh in names(flatness))
  add(sprintf("%s: time per row, max/min over %s-%s rows, CPU", sh,
              format(min(sizes), big.mark = ",", scientific = FALSE),
              format(max(sizes), big.mark = ",", scientific = FALSE)), "<= 1.3",
      flatness[[sh]], flatness[[sh]] <= 1.3)
if (!is.na(big_label))
  add(sprintf("%s: time per row / in calls of %s rows, CPU", big_label,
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
# A cell "wall / CPU".
both <- function(wall, cpu) ifelse(is.na(wall) & is.na(cpu), "-", paste(seconds(wall), "/", seconds(cpu)))
thr <- function(n) sprintf("%d thread%s", n, if (n == 1) "" else "s")
shown <- data.frame(
  case = table$case, rows = fmt(table$rows, 0), MB = fmt(table$MB, 1),
  a = both(table$ours_one, table$ours_one_cpu), b = both(table$ours, table$ours_cpu),
  c = fmt(table$speedup, 2), d = fmt(table$cpu_over_one, 2),
  eager = both(table$eager, table$eager_cpu), jsonlite = both(table$jsonlite, table$jsonlite_cpu),
  yyjsonr = both(table$yyjsonr, table$yyjsonr_cpu), RcppSimdJson = both(table$RcppSimdJson, table$RcppSimdJson_cpu),
  e = both(table$duckdb_1, table$duckdb_1_cpu), f = both(table$duckdb_2, table$duckdb_2_cpu),
  `jsonlite/ours` = fmt(table$x_jsonlite, 1), `best peer/ours` = fmt(table$x_best_peer, 2),
  `DuckDB/ours` = fmt(table$x_duckdb, 2), `read/eager` = fmt(table$read_over_eager, 2),
  `1 thread/before` = fmt(table$one_over_before, 2),
  `MB/s` = fmt(table$MB_s, 0), `mem/byte` = fmt(table$mem_per_byte, 2), note = table$note,
  check.names = FALSE)
names(shown)[match(c("a", "b", "c", "d", "e", "f"), names(shown))] <- c(
  "ours, 1 thread", paste0("ours, ", thr(threads)), sprintf("1 thread/%d, wall", threads),
  sprintf("%d/1 thread, CPU", threads), paste("DuckDB,", thr(duckdb_threads[1])),
  paste("DuckDB,", thr(duckdb_threads[2])))
markdown <- markdown_table(shown)

session <- c(
  sprintf("date: %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z")),
  sprintf("commit: %s", measured_commit(root)),
  sprintf("R: %s; CPU: %s, %d cores; memory: %.0f GiB", R.version.string, cpu_model(),
          parallel::detectCores(), as.numeric(gsub("[^0-9]", "",
            grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE))) / 2^20),
  sprintf("session time zone: %s; peers: %s", Sys.timezone(),
          paste(vapply(peers, function(p) paste(p, packageVersion(p)), ""), collapse = ", ")),
  paste("times: wall clock / CPU time (user + system of every thread of the process), medians of interleaved",
        "runs; C++ rows: Google Benchmark's real / CPU time per iteration, Release build"),
  sprintf(paste("threads: ours at one thread (options(veltadex.threads = 1)) and at the default, %s here (%s);",
                "the peers and the jsonlite pipeline run on one thread"), thr(threads),
          if (!is.null(getOption("veltadex.threads"))) "the option veltadex.threads"
          else if (nzchar(Sys.getenv("VELTADEX_THREADS"))) "VELTADEX_THREADS"
          else "the cores this process may use"),
  sprintf(paste("ratios: jsonlite/ours, best peer/ours, DuckDB/ours and MB/s: wall clock of ours at %s;",
                "read/eager and 1 thread/before: CPU time"), thr(threads)),
  if (have_duckdb) sprintf(paste("DuckDB %s (@duckdb/node-api %s): read_json on the page files, every column",
                                 "declared, into a table; timed inside its own process after one warm-up run,",
                                 "not interleaved with ours"),
                           duckdb_version, duckdb_package)
  else "DuckDB: not installed (bench/duckdb), its columns stay empty",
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
unlink(checkpoint)
