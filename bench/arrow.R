# Arrow record batches from a page reader. Run from the repository root after
# bash tools/install.sh (needs the nanoarrow package):
#
#   Rscript bench/arrow.R [rows ...]      (default 1000000 3000000)
#
# 1. Memory: the service shape's page files read one by one into a reader,
#    take_batch() after every `every` pages, each batch written to its own
#    Arrow IPC file with nanoarrow; peak resident memory (VmHWM) of a fresh
#    child process per row count, beside the largest batch's IPC size and
#    the bytes of the pages in flight.
# 2. Speed: take_batch() of a 100,000-row reader against collect_frame() of
#    the same pages in another reader, both once the pages are converted;
#    medians of interleaved runs, wall and CPU time (all threads).
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
source(file.path(root, "bench", "generate.R"))
.libPaths(c(file.path(root, "build", "rlib"), .libPaths()))
suppressPackageStartupMessages({
  library(veltadex)
  library(nanoarrow)
})
rows_list <- if (length(args)) as.numeric(args) else c(1e6, 3e6)
every <- 4L
meta_url <- "https://data.example.org/api/views/abcd-1234"

dep <- function(x) paste(deparse(x), collapse = " ")

child <- function(dir, every, out_dir, collect) {
  code <- sprintf('
    .libPaths(%s)
    suppressPackageStartupMessages({ library(veltadex); library(nanoarrow) })
    dir <- %s; every <- %d; out <- %s
    rd <- function(f) readChar(file.path(dir, f), file.size(file.path(dir, f)), useBytes = TRUE)
    files <- sort(list.files(dir, "^page.*\\\\.json$", full.names = TRUE))
    reader <- page_reader(rd("names.json"), rd("types.json"), %s)
    t0 <- proc.time()
    largest <- 0; rows <- 0; k <- 0; flight <- 0
    take <- function() {
      batch <- take_batch(reader)
      k <<- k + 1
      path <- file.path(out, sprintf("batch-%%04d.arrows", k))
      write_nanoarrow(batch, path)
      rows <<- rows + batch$length
      largest <<- max(largest, file.size(path))
      unlink(path)
      # The batch\'s memory goes now, not whenever R next collects.
      nanoarrow_pointer_release(batch)
      if (%s) invisible(gc())
    }
    for (i in seq_along(files)) {
      add_pages(reader, readBin(files[[i]], "raw", file.size(files[[i]])))
      flight <- max(flight, sum(file.size(files[max(1, i - every + 1):i])))
      if (i %%%% every == 0) take()
    }
    take()
    t <- proc.time() - t0
    hwm <- as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))) * 1024
    cat(rows, hwm, largest, flight, t[["elapsed"]], t[["user.self"]] + t[["sys.self"]], "\\n")
  ', dep(.libPaths()), dep(dir), every, dep(out_dir), dep(meta_url), dep(collect))
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  on.exit(unlink(script))
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}

mb <- function(x) sprintf("%.0f MB", x / 2^20)
cat("## take_batch() memory: service shape, batch every", every, "pages of 50,000 rows\n\n")
cat("| rows | gc() after each batch | peak RSS (VmHWM) | largest batch (IPC) | pages in flight | 3 x batch + pages | wall | CPU |\n")
cat("|---:|---|---:|---:|---:|---:|---:|---:|\n")
out_dir <- tempfile("batches")
dir.create(out_dir)
for (rows in rows_list) {
  dir <- case_dir("service", rows, root)
  for (collect in c(FALSE, TRUE)) {
    r <- child(dir, every, out_dir, collect)
    cat(sprintf("| %s | %s | %s | %s | %s | %s | %.1f s | %.1f s |\n",
                format(r[1], big.mark = ",", scientific = FALSE), if (collect) "yes" else "no",
                mb(r[2]), mb(r[3]), mb(r[4]), mb(3 * r[3] + r[4]), r[5], r[6]))
  }
}
unlink(out_dir, recursive = TRUE)

# ---------------------------------------------------------------- speed
dir <- case_dir("service", 1e5, root)
rd <- function(f) readChar(file.path(dir, f), file.size(file.path(dir, f)), useBytes = TRUE)
files <- sort(list.files(dir, "^page.*\\.json$", full.names = TRUE))
pages <- lapply(files, function(f) readBin(f, "raw", file.size(f)))
converted <- function() {
  reader <- page_reader(rd("names.json"), rd("types.json"), meta_url)
  add_pages(reader, pages)
  while (!any(grepl(" 0 converting", format(reader)))) Sys.sleep(0.005)
  reader
}
# On the same reader: collect_frame() first (it leaves the rows), then
# take_batch(), each result let go after its clock stops (a batch released
# at once, as a loop over batches does; the frame by a collection).
clock <- function(expr) {
  t0 <- proc.time()
  out <- expr
  t <- proc.time() - t0
  list(out = out, time = c(wall = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]]))
}
runs <- 7
frame <- batch <- matrix(NA_real_, runs, 2)
for (i in seq_len(runs)) {
  reader <- converted()
  invisible(gc())
  f <- clock(collect_frame(reader))
  frame[i, ] <- f$time
  rm(f)
  invisible(gc())
  b <- clock(take_batch(reader))
  batch[i, ] <- b$time
  nanoarrow_pointer_release(b$out)
  rm(b, reader)
}
med <- function(m) apply(m, 2, median)
f <- med(frame)
b <- med(batch)
cat("\n## take_batch() against collect_frame(): service shape, 100,000 rows, converted pages\n\n")
cat("| call | wall (median of", runs, ") | CPU |\n|---|---:|---:|\n")
cat(sprintf("| collect_frame() | %.1f ms | %.1f ms |\n", 1000 * f[1], 1000 * f[2]))
cat(sprintf("| take_batch() | %.1f ms | %.1f ms |\n", 1000 * b[1], 1000 * b[2]))
cat(sprintf("| ratio | %.2fx | %.2fx |\n", b[1] / f[1], b[2] / f[2]))
