# The benchmark suite: parse_data_json against what an R user would write
# instead, against generic JSON readers on the same bytes, and the C++
# micro-benchmarks of the core. Run from the repository root:
#
#   Rscript bench/run.R [--quick]          (bench/run.sh installs first)
#
# Timings are medians of the CPU time (user + system) of interleaved runs in
# this one process: the machine is shared, and every contender runs on one
# thread, so CPU time is what waiting on other work does not inflate
# (BENCH_CLOCK=elapsed times wall clock instead). Memory is measured in a
# fresh child process per case. The table is printed and saved
# with the session details under bench/results/.
args <- commandArgs(trailingOnly = TRUE)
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
                 c(file.path(root, "bench", "run.R"), "--memory", shape, rows),
                 stdout = TRUE, stderr = FALSE)
  m <- grep("^MEM ", out, value = TRUE)
  if (!length(m)) return(NA_real_)
  v <- as.numeric(strsplit(m, " ")[[1]][2:3])
  v[1] / v[2]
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
  unit <- cut(x, c(-Inf, 1e-6, 1e-3, 0.1, Inf), labels = FALSE)
  out <- sprintf(c("%.1f ns", "%.2f us", "%.2f ms", "%.3f s")[unit], x * c(1e9, 1e6, 1e3, 1)[unit])
  ifelse(is.na(x), "-", out)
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
cpp_case <- case_pages("text10", 1e5, root)
cpp_dir <- dirname(cpp_case$files[[1]])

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
# generic readers: the slow contenders get fewer runs on the big cases.
cases <- if (quick) {
  data.frame(shape = c("main", "scalar15", "text10", "text10", "points"), rows = c(1e4, 1e4, 1e4, 1e5, 1e5),
             reps = 3, jsonlite = c(1, 1, 1, 0, 1), readers = 3)
} else {
  data.frame(shape = c("main", "main", "main", "scalar15", "text10", "text10", "text10", "wide200",
                       "points", "points"),
             rows = c(1e4, 1e5, 1e6, 1e5, 1e4, 1e5, 1e6, 1e4, 1e5, 1e6),
             reps = c(7, 5, 3, 5, 7, 7, 3, 3, 5, 3), jsonlite = c(3, 1, 0, 3, 3, 1, 0, 1, 1, 0),
             readers = c(7, 3, 1, 3, 7, 5, 1, 1, 3, 3))
}

rows_out <- list()
notes <- character()
one_of_ten <- NA_real_
whole_over_bare <- NA_real_
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  label <- sprintf("%s %s", cs$shape, format(cs$rows, big.mark = ",", scientific = FALSE))
  message("case ", label)
  case <- case_pages(cs$shape, cs$rows, root)
  fs <- c(list(ours = if (have_ours) function() ours(case),
               jsonlite = if (cs$jsonlite > 0) function() jsonlite_pipeline(case)),
          lapply(readers, function(r) if (!is.null(r)) function() r(case)))
  one_number <- have_ours && cs$shape == "text10" && cs$rows == 1e5
  if (one_number) {
    fs$ours_one_number <- function() ours_one_number(case)
    fs$bare_simdjson <- bare_simdjson(case)
  }
  fs <- Filter(Negate(is.null), fs)
  t <- time_all(fs, cs$reps, runs = c(jsonlite = cs$jsonlite, yyjsonr = cs$readers,
                                      RcppSimdJson = cs$readers))
  get <- function(k) if (k %in% names(t)) t[[k]] else NA_real_
  if (have_ours && cs$shape == "main" && cs$rows == 1e4) {
    diff <- disagreeing(ours(case), jsonlite_pipeline(case))
    notes <- c(notes, if (length(diff)) paste("jsonlite pipeline differs from ours in main 10,000:",
                                              paste(diff, collapse = ", "))
                      else "jsonlite pipeline and ours agree on every column of main 10,000")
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
  best_peer <- suppressWarnings(min(get("yyjsonr"), get("RcppSimdJson"), na.rm = TRUE))
  rows_out[[length(rows_out) + 1]] <- data.frame(
    case = label, rows = case$rows, MB = case$bytes / 1e6, ours = get("ours"),
    jsonlite = get("jsonlite"), yyjsonr = get("yyjsonr"), RcppSimdJson = get("RcppSimdJson"),
    x_jsonlite = get("jsonlite") / get("ours"),
    x_best_peer = if (is.finite(best_peer)) best_peer / get("ours") else NA_real_,
    MB_s = case$bytes / 1e6 / get("ours"),
    mem_per_byte = if (have_ours) memory_per_byte(cs$shape, cs$rows) else NA_real_,
    note = if (cs$shape == "points" && cs$jsonlite == 0) "whole call; the column alone: geometry harness below"
           else if (cs$jsonlite == 0) "jsonlite pipeline not run (minutes)" else "")
  rm(case)
  gc(FALSE)
}
table <- do.call(rbind, rows_out)

# Time per row over sizes, interleaved so that a change of load on the
# shared machine falls on every size alike; a smaller size is called in a
# batch that reads as many rows as one call of the largest.
flatness <- c()
sizes <- if (quick) c(1e4, 1e5) else c(1e4, 1e5, 1e6)
if (have_ours) for (sh in c("main", "text10")) {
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

# ---- C++ micro-benchmarks --------------------------------------------------

# Runs the programs built above; the conversion and the bare parses get the
# two pages of text10 100,000 through VELTADEX_BENCH_DIR.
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
    out <- tempfile(fileext = ".json")
    system2(exe, c("--benchmark_format=console", paste0("--benchmark_out=", out),
                   "--benchmark_out_format=json", "--benchmark_min_time=0.5"),
            stdout = FALSE, stderr = FALSE, env = paste0("VELTADEX_BENCH_DIR=", shQuote(cpp_dir)))
    if (!file.exists(out)) {
      notes <- c(notes, sprintf("C++ %s: gave no figures", basename(exe)))
      next
    }
    b <- jsonlite::fromJSON(out)$benchmarks
    scale <- c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)[b$time_unit]
    num <- function(k) if (is.null(b[[k]])) rep(NA_real_, nrow(b)) else b[[k]]
    cpp_rows[[length(cpp_rows) + 1]] <- data.frame(
      case = paste("C++", b$name), rows = NA, MB = NA,
      ours = (if (identical(Sys.getenv("BENCH_CLOCK"), "elapsed")) b$real_time else b$cpu_time) * scale,
      jsonlite = NA, yyjsonr = NA, RcppSimdJson = NA, x_jsonlite = NA, x_best_peer = NA,
      MB_s = num("bytes_per_second") / 1e6, mem_per_byte = NA,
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
target <- function(figure, goal, value, met, where = "") {
  data.frame(figure = figure, target = goal,
             measured = if (is.na(value)) "-" else paste0(formatC(value, format = "f", digits = 2), where),
             met = if (is.na(met)) "not measured" else if (met) "met" else "MISSED")
}
worst <- function(x, cases, pick) {
  if (all(is.na(x))) return(list(value = NA_real_, where = ""))
  i <- pick(x)
  list(value = x[i], where = sprintf(" (%s)", cases[i]))
}
targets <- list()
for (sh in unique(r_shape)) {
  one <- r_table[r_shape == sh, ]
  w <- worst(one$x_best_peer, one$case, which.min)
  targets[[length(targets) + 1]] <- target(sprintf("%s: faster peer's time / ours, lowest", sh), ">= 3",
                                           w$value, w$value >= 3, w$where)
  w <- worst(one$x_jsonlite, one$case, which.min)
  targets[[length(targets) + 1]] <- target(sprintf("%s: jsonlite pipeline's time / ours, lowest", sh), ">= 30",
                                           w$value, w$value >= 30, w$where)
}
w <- worst(r_table$mem_per_byte, r_table$case, which.max)
targets[[length(targets) + 1]] <- target("peak memory beyond the pages per page byte, highest", "<= 1.7",
                                         w$value, w$value <= 1.7, w$where)
targets[[length(targets) + 1]] <- target("text10 100,000: one number column / all ten", "<= 0.4",
                                         one_of_ten, one_of_ten <= 0.4)
targets[[length(targets) + 1]] <- target("text10 100,000: whole call / simdjson's bare DOM parse (warm)", "<= 8",
                                         whole_over_bare, whole_over_bare <= 8)
for (sh in names(flatness))
  targets[[length(targets) + 1]] <- target(sprintf("%s: time per row, max/min over %s-%s rows", sh,
                                                   format(min(sizes), big.mark = ",", scientific = FALSE),
                                                   format(max(sizes), big.mark = ",", scientific = FALSE)), "<= 1.2",
                                           flatness[[sh]], flatness[[sh]] <= 1.2)
targets <- do.call(rbind, targets)
target_md <- c("| figure | target | measured | met |", "| --- | --- | --- | --- |",
               apply(targets, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))

# ---- Report ----------------------------------------------------------------

fmt <- function(x, digits) ifelse(is.na(x), "-", formatC(x, format = "f", digits = digits, big.mark = ","))
shown <- data.frame(
  case = table$case, rows = fmt(table$rows, 0), MB = fmt(table$MB, 1),
  ours = seconds(table$ours), jsonlite = seconds(table$jsonlite), yyjsonr = seconds(table$yyjsonr),
  RcppSimdJson = seconds(table$RcppSimdJson),
  `jsonlite/ours` = fmt(table$x_jsonlite, 1), `best peer/ours` = fmt(table$x_best_peer, 2),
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
  if (quick) "quick run (--quick): small cases only")
report <- c(markdown, "", target_md, "", paste0("- ", c(session, notes)))
writeLines(report)
if (!quick) {
  dir.create(file.path(root, "bench", "results"), showWarnings = FALSE)
  writeLines(report, file.path(root, "bench", "results", "latest.md"))
}
