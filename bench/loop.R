# Calls back to back in one process, each result dropped by the next
# assignment, as a loop over pages or queries does: wall clock and CPU time of
# the calls, minor page faults and the peak resident memory the loop adds.
# Whether R's collector frees the dropped results between calls decides how
# much fresh memory each call maps; `gc` collects before every call, outside
# the timing, for comparison.
#
#   taskset -c 6,7 Rscript bench/loop.R [shape rows threads calls]
#
# Run from the repository root after tools/install.sh; BENCH_LIB names
# another library to time instead of build/rlib (an earlier build). Each
# line runs in a fresh child process.
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
source(file.path(root, "bench", "generate.R"))
lib <- Sys.getenv("BENCH_LIB", file.path(root, "build", "rlib"))
meta_url <- "https://data.example.org/api/views/abcd-1234"

if (length(args) == 6 && args[[1]] == "--child") {
  .libPaths(c(lib, .libPaths()))
  case <- case_pages(args[[2]], as.integer(args[[3]]), root)
  options(veltadex.threads = as.integer(args[[4]]))
  calls <- as.integer(args[[5]])
  collect <- args[[6]] == "gc"
  faults <- function() as.numeric(strsplit(readLines("/proc/self/stat"), " ")[[1]][10])
  hwm <- function() {
    line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  call <- function() veltadex::parse_data_json(case$pages, case$names, case$types, meta_url)
  result <- call()
  result <- NULL
  gc()
  cat("5", file = "/proc/self/clear_refs")
  base <- hwm()
  f0 <- faults()
  wall <- cpu <- 0
  for (i in seq_len(calls)) {
    if (collect) gc(FALSE)
    t0 <- proc.time()
    result <- call()
    t <- proc.time() - t0
    wall <- wall + t[["elapsed"]]
    cpu <- cpu + t[["user.self"]] + t[["sys.self"]]
  }
  cat(sprintf("LOOP %.4f %.4f %.0f %.0f\n", wall / calls, cpu / calls, (faults() - f0) / calls,
              (hwm() - base) / 2^20))
  quit(save = "no")
}

run <- function(shape, rows, threads, calls, mode) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(file.path(root, "bench", "loop.R"), "--child", shape, rows, threads, calls, mode),
                 stdout = TRUE, stderr = FALSE)
  v <- as.numeric(strsplit(grep("^LOOP ", out, value = TRUE), " ")[[1]][-1])
  cat(sprintf("| %s %s | %s | %s | %s | %.4f | %.4f | %.0f | %.0f |\n", shape, rows, threads, calls,
              if (mode == "gc") "gc() before each call" else "R's own", v[1], v[2], v[3], v[4]))
}

cases <- if (length(args) >= 4) list(args[1:4]) else
  list(c("service", "100000", "1", "10"), c("service", "100000", "2", "10"),
       c("service", "10000", "1", "100"), c("service", "1000000", "1", "3"))
cat("| case | threads | calls | collection | wall per call, s | CPU per call, s | minor faults per call | peak added, MB |\n")
cat("| --- | --- | --- | --- | --- | --- | --- | --- |\n")
for (cs in cases) for (mode in c("as is", "gc")) run(cs[1], cs[2], cs[3], cs[4], if (mode == "gc") "gc" else "none")
