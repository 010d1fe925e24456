# A reader that writes its rows into an Arrow IPC file, on the suite's
# service shape (bench/generate.R: 20 columns, pages of 50,000 rows). Run
# from the repository root after bash tools/install.sh, with the nanoarrow
# package and (for the peer) bash bench/run.sh's DuckDB from npm:
#
#   taskset -c 0,1 Rscript bench/arrow_file.R [rows ...]   (default 1000000 3000000)
#
# Every case runs in a fresh child R process (its peak resident memory is
# its own), times from the first page added to close()'s return: wall clock
# and CPU (user + system, every thread of the process). The page files are
# read once first, so that they are in the page cache for every contender;
# cases 1 and 2 are the best of 2 runs, as DuckDB's figure is the best of its
# 2 timed runs after a warm-up.
#
# 1. Files: the page files through add_page_files() and close(), against
#    DuckDB's read_json of the same files, every column declared, COPY to
#    one uncompressed Parquet file (bench/duckdb/read_json.mjs), the best of
#    1 and 2 threads. Figure: DuckDB's wall / ours >= 2.
# 2. Memory: the pages as raw vectors already in memory, added 4 at a time,
#    then close(). Figure: DuckDB's wall / ours >= 2.
# 3. Peak resident memory (VmHWM) of case 1: <= 0.5 GB at 1M rows, and at
#    3M rows at most 1.1x that.
# 4. A download loop with simulated downloads at 100 MB/s (a wait of
#    bytes / rate per page, then the page file read into R), each page added
#    as it arrives, into a file; against the same loop with no reader.
#    Figure: wall / downloads' wall <= 1.1.
# 5. For information: take_batch() of 100,000 rows (pages converted) against
#    parse_data_json() of the same pages.
#
# The table is printed and written to bench/results/arrow-file.md.
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
source(file.path(root, "bench", "generate.R"))
source(file.path(root, "bench", "duckdb.R"))
.libPaths(c(file.path(root, "build", "rlib"), .libPaths()))
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "America/Chicago")
rows_list <- if (length(args)) as.numeric(args) else c(1e6, 3e6)
meta_url <- "https://data.example.org/api/views/abcd-1234"
rate <- 100e6
dep <- function(x) paste(deparse(x), collapse = " ")
`%||%` <- function(a, b) if (is.null(a)) b else a
out_file <- file.path(tempdir(), "bench.arrows")

# Runs `body` (R code) in a child process after `setup`; the child prints
# its wall, CPU, peak memory and what close() said.
child <- function(dir, setup, body) {
  code <- sprintf('
    .libPaths(%s)
    suppressPackageStartupMessages(library(veltadex))
    dir <- %s; out <- %s; meta <- %s; rate <- %s
    rd <- function(f) readChar(file.path(dir, f), file.size(file.path(dir, f)), useBytes = TRUE)
    files <- sort(list.files(dir, "^page.*\\\\.json$", full.names = TRUE))
    names <- rd("names.json"); types <- rd("types.json")
    unlink(out)
    %s
    t0 <- proc.time()
    %s
    t <- proc.time() - t0
    hwm <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) * 1024
    s <- if (exists("summary", inherits = FALSE) && is.list(summary)) summary else list(rows = NA, bytes = NA)
    cat("RESULT", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]], hwm, s$rows, s$bytes, "\\n")
  ', dep(.libPaths()), dep(dir), dep(out_file), dep(meta_url), dep(rate), setup, body)
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  on.exit(unlink(script))
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  line <- grep("^RESULT", out, value = TRUE)
  if (!length(line)) stop("the child gave no result:\n", paste(out, collapse = "\n"))
  v <- suppressWarnings(as.numeric(strsplit(trimws(sub("^RESULT", "", line)), " +")[[1]]))
  c(wall = v[1], cpu = v[2], hwm = v[3], rows = v[4], bytes = v[5])
}

# The best of `n` runs by wall clock, as DuckDB's figure is the best of its
# timed runs after a warm-up.
best_of <- function(n, run) {
  runs <- lapply(seq_len(n), function(i) run())
  runs[[which.min(vapply(runs, function(r) r[["wall"]], 0))]]
}

# The page files into the page cache, as DuckDB's warm-up run does for it.
warm <- function(dir) {
  for (f in list.files(dir, "^page", full.names = TRUE)) invisible(readBin(f, "raw", file.size(f)))
}

files_case <- function(dir) child(dir, "", '
    reader <- page_reader(names, types, meta, into = out)
    add_page_files(reader, files)
    summary <- close(reader)')

memory_case <- function(dir) child(dir, '
    pages <- lapply(files, function(f) readBin(f, "raw", file.size(f)))', '
    reader <- page_reader(names, types, meta, into = out)
    for (i in seq(1, length(pages), by = 4)) add_pages(reader, pages[i:min(i + 3, length(pages))])
    summary <- close(reader)')

# Downloads alone, then with the reader: each page waits bytes / rate, then
# is read from its file, as a download would bring it.
download_case <- function(dir, reader) child(dir, "", sprintf('
    with_reader <- %s
    if (with_reader) reader <- page_reader(names, types, meta, into = out)
    for (f in files) {
      size <- file.size(f)
      Sys.sleep(size / rate)
      page <- readBin(f, "raw", size)
      if (with_reader) add_pages(reader, page)
      rm(page)
    }
    if (with_reader) summary <- close(reader)', reader))

duckdb_parquet <- function(dir, threads, reps = 2) {
  case <- case_pages_light(dir)
  columns <- jsonlite::toJSON(as.list(setNames(duckdb_types[case$types], case$names)), auto_unbox = TRUE)
  target <- file.path(tempdir(), "bench.parquet")
  out <- suppressWarnings(system2("node", c(shQuote(file.path(root, "bench", "duckdb", "read_json.mjs")),
                                            shQuote(dir), shQuote(columns), threads, reps, shQuote(target)),
                                  stdout = TRUE, stderr = FALSE))
  unlink(target)
  r <- tryCatch(jsonlite::fromJSON(paste(out, collapse = "")), error = function(e) NULL)
  if (is.null(r)) return(c(wall = NA, cpu = NA, bytes = NA))
  best <- which.min(r$seconds)
  structure(c(wall = r$seconds[best], cpu = r$cpu_seconds[best], bytes = r$bytes, rows = r$rows),
            version = r$version)
}

case_pages_light <- function(dir) {
  list(names = jsonlite::fromJSON(file.path(dir, "names.json")),
       types = jsonlite::fromJSON(file.path(dir, "types.json")))
}

mb <- function(x) sprintf("%.0f MB", x / 2^20)
sec <- function(x) sprintf("%.2f s", x)
lines <- character()
say <- function(...) {
  line <- sprintf(...)
  cat(line, "\n", sep = "")
  lines <<- c(lines, line)
}
figures <- character()
figure <- function(what, target, value, met) {
  figures <<- c(figures, sprintf("| %s | %s | %s | %s |", what, target, value, if (met) "met" else "MISSED"))
}

say("# Arrow files from the page reader")
say("")
say("%s; %s; R %s; %d usable cores (taskset); TZ %s; run %s.", Sys.info()[["nodename"]],
    sub("^model name\\s*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
    getRversion(), length(parallel::mcaffinity() %||% seq_len(parallel::detectCores())),
    Sys.getenv("TZ"), format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"))
say("")
say("| rows | case | wall | CPU | peak RSS | rows written | file |")
say("|---:|---|---:|---:|---:|---:|---:|")
hwm <- c()
for (rows in rows_list) {
  dir <- case_dir("service", rows, root)
  page_bytes <- sum(file.size(list.files(dir, "^page", full.names = TRUE)))
  n <- format(rows, big.mark = ",", scientific = FALSE)
  warm(dir)
  f <- best_of(2, function() files_case(dir))
  hwm[as.character(rows)] <- f[["hwm"]]
  say("| %s | page files, add_page_files() + close() (%s of pages) | %s | %s | %s | %s | %s |", n,
      mb(page_bytes), sec(f[["wall"]]), sec(f[["cpu"]]), mb(f[["hwm"]]),
      format(f[["rows"]], big.mark = ","), mb(f[["bytes"]]))
  if (rows != rows_list[1]) next
  m <- best_of(2, function() memory_case(dir))
  say("| %s | raw vectors in memory, add_pages() 4 at a time + close() | %s | %s | %s | %s | %s |", n,
      sec(m[["wall"]]), sec(m[["cpu"]]), mb(m[["hwm"]]), format(m[["rows"]], big.mark = ","),
      mb(m[["bytes"]]))
  duck <- lapply(1:2, function(t) duckdb_parquet(dir, t))
  for (t in 1:2)
    say("| %s | DuckDB %s read_json -> Parquet (uncompressed), %d thread%s, best of 2 | %s | %s | - | %s | %s |",
        n, attr(duck[[t]], "version") %||% "?", t, if (t == 1) "" else "s", sec(duck[[t]][["wall"]]),
        sec(duck[[t]][["cpu"]]), format(duck[[t]][["rows"]], big.mark = ","), mb(duck[[t]][["bytes"]]))
  best <- min(duck[[1]][["wall"]], duck[[2]][["wall"]])
  figure(sprintf("%s rows, page files: DuckDB's best wall / ours", n), ">= 2",
         sprintf("%.2f", best / f[["wall"]]), best / f[["wall"]] >= 2)
  figure(sprintf("%s rows, raw vectors 4 at a time: DuckDB's best wall / ours", n), ">= 2",
         sprintf("%.2f", best / m[["wall"]]), best / m[["wall"]] >= 2)
  alone <- download_case(dir, FALSE)
  with <- download_case(dir, TRUE)
  say("| %s | downloads simulated at %.0f MB/s, alone | %s | %s | %s | - | - |", n, rate / 1e6,
      sec(alone[["wall"]]), sec(alone[["cpu"]]), mb(alone[["hwm"]]))
  say("| %s | the same downloads, each page added, into a file | %s | %s | %s | %s | %s |", n,
      sec(with[["wall"]]), sec(with[["cpu"]]), mb(with[["hwm"]]), format(with[["rows"]], big.mark = ","),
      mb(with[["bytes"]]))
  figure(sprintf("%s rows, download loop at 100 MB/s: wall / downloads alone", n), "<= 1.1",
         sprintf("%.2f", with[["wall"]] / alone[["wall"]]), with[["wall"]] / alone[["wall"]] <= 1.1)
}
first <- as.character(rows_list[1])
figure(sprintf("%s rows, page files: peak RSS", format(rows_list[1], big.mark = ",", scientific = FALSE)),
       "<= 0.5 GB", mb(hwm[[first]]), hwm[[first]] <= 0.5 * 2^30)
for (rows in rows_list[-1])
  figure(sprintf("%s rows, page files: peak RSS / at %s rows", format(rows, big.mark = ",", scientific = FALSE),
                 format(rows_list[1], big.mark = ",", scientific = FALSE)), "<= 1.1",
         sprintf("%.2f", hwm[[as.character(rows)]] / hwm[[first]]), hwm[[as.character(rows)]] / hwm[[first]] <= 1.1)
unlink(out_file)

# ---------------------------------------------------------------- take_batch
suppressPackageStartupMessages({ library(veltadex); library(nanoarrow) })
dir <- case_dir("service", 1e5, root)
rd <- function(f) readChar(file.path(dir, f), file.size(file.path(dir, f)), useBytes = TRUE)
pages <- lapply(sort(list.files(dir, "^page.*\\.json$", full.names = TRUE)), function(f) readBin(f, "raw", file.size(f)))
clock <- function(expr) {
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
}
runs <- 5
batch <- parse <- matrix(NA_real_, runs, 2)
for (i in seq_len(runs)) {
  reader <- page_reader(rd("names.json"), rd("types.json"), meta_url)
  add_pages(reader, pages)
  invisible(page_failures(reader))  # waits: every page converted
  invisible(gc())
  b <- NULL
  batch[i, ] <- clock(b <- take_batch(reader))
  nanoarrow_pointer_release(b)
  rm(b, reader)
  invisible(gc())
  parse[i, ] <- clock(x <- parse_data_json(pages, rd("names.json"), rd("types.json"), meta_url))
  rm(x)
  invisible(gc())
}
med <- function(m) apply(m, 2, median)
b <- med(batch)
p <- med(parse)
say("")
say("take_batch() of 100,000 rows (pages converted) %s wall, %s CPU; parse_data_json() of the same pages %s wall, %s CPU (medians of %d): %.2fx, for information.",
    sec(b[1]), sec(b[2]), sec(p[1]), sec(p[2]), runs, b[1] / p[1])
say("")
say("| figure | target | measured | |")
say("|---|---|---:|---|")
for (l in figures) say("%s", l)
writeLines(lines, file.path(root, "bench", "results", "arrow-file.md"))
