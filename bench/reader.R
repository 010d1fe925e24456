# The page reader's benchmark: pages converted in the background while the
# next one downloads. Run from the repository root after
# `bash tools/install.sh`:
#
#   Rscript bench/reader.R [--quick] [--sleep] [--rate=BYTES_PER_SECOND]
#
# Pages of the suite's service shape (bench/generate.R, 50,000 rows and about
# 53 MB a page): 1,000,000 rows, or 200,000 with --quick. Three figures:
#
# a. Downloads overlapped: a loop that fetches each page with
#    curl::curl_fetch_memory() from tools/page_server.py, which sends at a
#    fixed rate (100 MB/s unless --rate says otherwise), (i) alone, (ii) with
#    add_pages() after each page and collect_columns() at the end, and (iii)
#    parse_data_json() on the same pages in memory. The figure is
#    (ii - i) / iii, wall clock: what converting adds to the downloads, as a
#    share of converting alone. --sleep replaces the server by a loop that
#    waits bytes / rate seconds per page and reads the page file.
# b. Memory: peak resident memory of a fresh child R process per case:
#    (i) the pages read one by one from files into a reader (readBin(),
#    add_pages(), the raw vector dropped), then collect_columns(); (ii) every
#    page read into memory, then parse_data_json(). Also (i) with gc() after
#    each page: how much of (i) is dropped pages that R has not collected yet.
# c. Fed all at once: add_pages(reader, all_pages) then collect_columns()
#    against parse_data_json() on the same list.
#
# Times are wall clock and CPU time (user + system of every thread of this
# process, from one proc.time() pair; the server's own CPU is not counted),
# medians of interleaved runs. The table is printed and saved with the
# session details as bench/results/reader.md (reader-quick.md for --quick;
# -sleep before .md with --sleep).
args <- commandArgs(trailingOnly = TRUE)
started <- proc.time()[["elapsed"]]
root <- normalizePath(".")
source(file.path(root, "bench", "generate.R"))
.libPaths(c(file.path(root, "build", "rlib"), .libPaths()))
suppressPackageStartupMessages(library(veltadex))
# A zone with daylight saving, as bench/run.sh sets, so floating timestamps
# are resolved for real; children inherit it.
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = "America/Chicago")
meta_url <- "https://data.example.org/api/views/abcd-1234"
shape <- "service"

option_value <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) as.numeric(sub("^[^=]*=", "", hit[1])) else default
}

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

page_files <- function(dir) sort(list.files(dir, "^page.*\\.json$", full.names = TRUE))
read_page <- function(f) readBin(f, "raw", file.size(f))
read_header <- function(dir, f) readChar(file.path(dir, f), file.size(file.path(dir, f)), useBytes = TRUE)

# ---- b. Memory, in a child process: `Rscript bench/reader.R --memory reader|reader-gc|call ROWS`

if (length(args) >= 3 && args[[1]] == "--memory") {
  dir <- case_dir(shape, as.numeric(args[[3]]), root)
  files <- page_files(dir)
  names <- read_header(dir, "names.json")
  types <- read_header(dir, "types.json")
  # The package, sf and the session's zone warm before the baseline.
  invisible(loadNamespace("sf"))
  invisible(parse_data_json(list(charToRaw("[]")), names, types, meta_url))
  invisible(gc(full = TRUE))
  cat("5", file = "/proc/self/clear_refs")  # the peak starts again at the current size
  base <- status_bytes("VmRSS")
  if (args[[2]] %in% c("reader", "reader-gc")) {
    reader <- page_reader(names, types, meta_url)
    for (f in files) {
      page <- read_page(f)
      add_pages(reader, page)
      rm(page)
      if (args[[2]] == "reader-gc") invisible(gc())
    }
    result <- collect_columns(reader)
    rm(reader)
  } else {
    pages <- lapply(files, read_page)
    result <- parse_data_json(pages, names, types, meta_url)
    rm(pages)
  }
  peak <- status_bytes("VmHWM")
  # The result's own size: what stays resident with it alive once the pages
  # are gone and collected. object.size() does not see the texts that lazy
  # character vectors keep outside R's heap.
  invisible(gc(full = TRUE))
  held <- status_bytes("VmRSS") - base
  lobstr_size <- if (requireNamespace("lobstr", quietly = TRUE)) as.numeric(lobstr::obj_size(result)) else -1
  cat(sprintf("MEM %.0f %.0f %.0f %.0f %.0f\n", base, peak, held, as.numeric(object.size(result)), lobstr_size))
  quit(save = "no")
}

child_memory <- function(mode, rows) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(file.path(root, "bench", "reader.R"), "--memory", mode, format(rows, scientific = FALSE)),
                 stdout = TRUE, stderr = FALSE)
  m <- grep("^MEM ", out, value = TRUE)
  if (!length(m)) return(setNames(rep(NA_real_, 5), c("base", "peak", "held", "object_size", "lobstr")))
  v <- as.numeric(strsplit(m, " ")[[1]][2:6])
  v[v < 0] <- NA
  setNames(v, c("base", "peak", "held", "object_size", "lobstr"))
}

# ---- The page server -------------------------------------------------------

source(file.path(root, "tools", "page_server.R"))

# ---- Timing ----------------------------------------------------------------

elapsed <- function(f) {
  gc(FALSE)
  t0 <- proc.time()
  f()
  t <- proc.time() - t0
  c(wall = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}

# Medians of wall and CPU time over `reps` interleaved runs of each function:
# a matrix with one row per function, columns wall and cpu.
time_interleaved <- function(fs, reps) {
  runs <- lapply(fs, function(f) matrix(numeric(0), 0, 2))
  for (i in seq_len(reps)) for (k in names(fs)) runs[[k]] <- rbind(runs[[k]], elapsed(fs[[k]]))
  t(vapply(runs, function(m) c(wall = median(m[, 1]), cpu = median(m[, 2])), numeric(2)))
}

seconds <- function(x) ifelse(is.na(x), "-", ifelse(x < 1, sprintf("%.0f ms", x * 1e3), sprintf("%.2f s", x)))
mb <- function(x) ifelse(is.na(x), "-", sprintf("%.0f MB", x / 1e6))

# ---- The runs --------------------------------------------------------------

quick <- "--quick" %in% args
sleep_mode <- "--sleep" %in% args
rate <- option_value("rate", 100e6)
rows <- if (quick) 2e5 else 1e6
reps <- 3
reps_fed <- 5
threads <- if (!is.null(getOption("veltadex.threads"))) {
  sprintf("%s (options(veltadex.threads))", getOption("veltadex.threads"))
} else if (nzchar(Sys.getenv("VELTADEX_THREADS"))) {
  sprintf("%s (VELTADEX_THREADS)", Sys.getenv("VELTADEX_THREADS"))
} else {
  sprintf("the default, %d here (the cores this process may use)", length(parallel::mcaffinity()))
}
load_at_start <- readLines("/proc/loadavg")

dir <- case_dir(shape, rows, root)
files <- page_files(dir)
names <- read_header(dir, "names.json")
types <- read_header(dir, "types.json")
pages <- lapply(files, read_page)
bytes <- sum(lengths(pages))
invisible(loadNamespace("sf"))
invisible(parse_data_json(list(charToRaw("[]")), names, types, meta_url))

# a. One download of page k: from the server, or a wait of its transfer time
# at the rate and a read of its file.
if (sleep_mode) {
  download <- function(k) {
    Sys.sleep(file.size(files[[k]]) / rate)
    read_page(files[[k]])
  }
} else {
  server <- start_page_server(file.path(root, "tools", "page_server.py"), dir, rate)
  handle <- curl::new_handle()  # one connection for every page
  download <- function(k) {
    resp <- curl::curl_fetch_memory(sprintf("%s/pages/%d", server$url, k), handle = handle)
    if (resp$status_code != 200L) stop("page ", k, ": HTTP ", resp$status_code)
    resp$content
  }
  check <- download(1)
  if (!identical(check, pages[[1]])) stop("the server's page 1 differs from its file")
  rm(check)
}
message(sprintf("a. downloads overlapped, %s rows, %d pages, %.0f MB at %.0f MB/s, %d interleaved runs",
                format(rows, big.mark = ",", scientific = FALSE), length(files), bytes / 1e6, rate / 1e6, reps))
overlap <- time_interleaved(list(
  download = function() for (k in seq_along(files)) download(k),
  reader = function() {
    reader <- page_reader(names, types, meta_url)
    for (k in seq_along(files)) add_pages(reader, download(k))
    collect_columns(reader)
  },
  call = function() parse_data_json(pages, names, types, meta_url)), reps)
if (!sleep_mode) close(server$con)
added <- (overlap["reader", "wall"] - overlap["download", "wall"]) / overlap["call", "wall"]

message("c. fed all at once, ", reps_fed, " interleaved runs")
fed <- time_interleaved(list(
  reader = function() collect_columns(add_pages(page_reader(names, types, meta_url), pages)),
  call = function() parse_data_json(pages, names, types, meta_url)), reps_fed)
fed_ratio <- fed["reader", ] / fed["call", ]

# b. The children read their own pages: this process lets go of its copy.
rm(pages)
invisible(gc(FALSE))
message("b. memory, one child process per case")
mem_reader <- child_memory("reader", rows)
mem_reader_gc <- child_memory("reader-gc", rows)
mem_call <- child_memory("call", rows)
beyond <- c(reader = mem_reader[["peak"]] - mem_reader[["base"]], call = mem_call[["peak"]] - mem_call[["base"]])
mem_ratio <- beyond[["reader"]] / beyond[["call"]]

# ---- Report ----------------------------------------------------------------

time_row <- function(what, t, note = "") sprintf("| %s | %s | %s | %s |", what, seconds(t[["wall"]]), seconds(t[["cpu"]]), note)
mem_row <- function(what, m) {
  sprintf("| %s | %s | %s | %s | %s | %s |", what, mb(m[["peak"]]), mb(m[["peak"]] - m[["base"]]), mb(m[["held"]]),
          mb(m[["object_size"]]), mb(m[["lobstr"]]))
}
how <- if (sleep_mode) sprintf("a wait of bytes / %.0f MB/s and a read of the page file", rate / 1e6) else
  sprintf("curl::curl_fetch_memory() from tools/page_server.py at %.0f MB/s", rate / 1e6)
figure <- function(what, goal, value, met) sprintf("| %s | %s | %.2f | %s |", what, goal, value,
                                                   if (is.na(met)) "not measured" else if (met) "met" else "MISSED")
label <- sprintf("%s %s", shape, format(rows, big.mark = ",", scientific = FALSE))
cpu_model <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
commit <- system2("git", c("-C", shQuote(root), "rev-parse", "--short", "HEAD"), stdout = TRUE)
dirty <- length(system2("git", c("-C", shQuote(root), "status", "--porcelain", "--untracked-files=no"),
                        stdout = TRUE)) > 0
report <- c(
  sprintf("## %s rows: %d pages, %.0f MB", label, length(files), bytes / 1e6),
  "",
  "| run | wall | CPU | how |",
  "| --- | --- | --- | --- |",
  time_row("a(i) downloads alone", overlap["download", ], how),
  time_row("a(ii) downloads, add_pages() after each, collect_columns()", overlap["reader", ], "the same downloads"),
  time_row("a(iii) parse_data_json() on the pages in memory", overlap["call", ], ""),
  time_row("c. add_pages() of every page at once, collect_columns()", fed["reader", ], "pages in memory"),
  time_row("c. parse_data_json() on the same list", fed["call", ], "pages in memory"),
  "",
  "| memory (child process per case) | peak | peak beyond the baseline | held with the result after gc() | object.size() | lobstr::obj_size() |",
  "| --- | --- | --- | --- | --- | --- |",
  mem_row("b(i) pages one by one into a reader", mem_reader),
  mem_row("b(i) the same with gc() after each page (not in the figure)", mem_reader_gc),
  mem_row("b(ii) every page in memory, parse_data_json()", mem_call),
  "",
  "| figure | target | measured | met |",
  "| --- | --- | --- | --- |",
  figure("a. (downloads with the reader - downloads alone) / parse_data_json alone, wall", "<= 0.15", added,
         added <= 0.15),
  figure("b. peak memory beyond the baseline, reader / parse_data_json", "<= 0.6", mem_ratio, mem_ratio <= 0.6),
  figure("c. pages fed at once, reader / parse_data_json, wall", "<= 1.05", fed_ratio[["wall"]],
         fed_ratio[["wall"]] <= 1.05),
  figure("c. the same, CPU", "reported", fed_ratio[["cpu"]], NA),
  "",
  paste0("- ", c(
    sprintf("date: %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z")),
    sprintf("commit: %s%s", commit, if (dirty) " (with uncommitted changes)" else ""),
    sprintf("R: %s; CPU: %s, %d cores; session time zone: %s", R.version.string, cpu_model,
            parallel::detectCores(), Sys.timezone()),
    sprintf("threads: %s", threads),
    sprintf(paste("a: %s (%.0f MB/s achieved by the downloads alone); (ii) converts each page in the background",
                  "while the next downloads; medians of %d interleaved runs"),
            how, bytes / 1e6 / overlap["download", "wall"], reps),
    sprintf("c: medians of %d interleaved runs", reps_fed),
    paste("b: VmHWM of /proc/self/status in a fresh R process per case, reset after the package, sf and the zone",
          "are warm (the baseline); 'held' is VmRSS after gc() with the result alive, less the baseline: the",
          "result's own size with the texts that lazy character vectors keep outside R's heap, which",
          "object.size() does not count, plus what the allocator kept"),
    sprintf("times: wall clock / CPU time (user + system of every thread of this process; the server's not counted)"),
    sprintf("load average (1, 5, 15 min) at start: %s; at end: %s",
            paste(strsplit(load_at_start, " ")[[1]][1:3], collapse = ", "),
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = ", ")),
    sprintf("run time: %.1f minutes", (proc.time()[["elapsed"]] - started) / 60),
    if (quick) "quick run (--quick): 200,000 rows")))
writeLines(report)
dir.create(file.path(root, "bench", "results"), showWarnings = FALSE)
writeLines(report, file.path(root, "bench", "results",
                             paste0("reader", if (quick) "-quick", if (sleep_mode) "-sleep", ".md")))
