# The fixed cost of a call: parse_data_json() and parse_data_frame() on one
# row of four columns, parse_data_json() with no columns, and what an R user
# compares them with on the same bytes (the generic readers yyjsonr and
# RcppSimdJson, our is_empty_raw_json(), and Sys.timezone(), which every call
# evaluates once). Run from the repository root, after tools/install.sh:
#
#   Rscript bench/small_calls.R [runs]        (3,000 runs unless given)
#
# BENCH_RLIB names another library to take the package from (an older build
# to compare with); the results file is then left as it is.
# Each figure is a median of `runs` runs of the call alone: wall clock from
# bench::mark()'s own loop, CPU time (user + system, every thread of the
# process) from bench::system_time() on each run, less that of an empty
# expression timed the same way (the clock's own cost, given in the notes).
# The contenders take turns in rounds; each figure is the best median of the
# rounds. Saved with the session details as bench/results/small-calls.md.
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args)) as.integer(args[[1]]) else 3000L
rounds <- 5L
root <- normalizePath(".")
source(file.path(root, "bench", "peers.R"))
ours_lib <- Sys.getenv("BENCH_RLIB", file.path(root, "build", "rlib"))
.libPaths(c(ours_lib, peer_lib(root), .libPaths()))
# A zone with daylight saving, as the suite uses; set, Sys.timezone() needs
# no system tool.
if (!nzchar(Sys.getenv("TZ"))) Sys.setenv(TZ = Sys.getenv("BENCH_TZ", "America/Chicago"))
peers <- ensure_peers(root, c("yyjsonr", "RcppSimdJson", "bench"))
if (!"bench" %in% peers) stop("small_calls: the bench package is needed for its clocks")
library(veltadex)

meta_url <- "https://data.example.org/api/views/abcd-1234"
row <- '[{"name":"Elm Street depot","amount":"1250.75","open":true,"opened":"2021-03-14T09:26:53.000"}]'
page <- list(charToRaw(row))
names_json <- '["name","amount","open","opened"]'
types_json <- '["text","number","boolean","floating_timestamp"]'
bytes <- page[[1]]

calls <- list(
  "parse_data_json, 1 row, 4 columns" = quote(parse_data_json(page, names_json, types_json, meta_url)),
  "parse_data_json, no columns" = quote(parse_data_json(page, "[]", "[]", meta_url)),
  "parse_data_frame, 1 row, 4 columns" = quote(parse_data_frame(page, names_json, types_json, meta_url)),
  "yyjsonr::read_json_raw" = if ("yyjsonr" %in% peers) quote(yyjsonr::read_json_raw(bytes)),
  "RcppSimdJson::fparse" = if ("RcppSimdJson" %in% peers) quote(RcppSimdJson::fparse(bytes)),
  "is_empty_raw_json" = quote(is_empty_raw_json(bytes)),
  "Sys.timezone()" = quote(Sys.timezone()))
calls <- Filter(Negate(is.null), calls)
goals <- c("parse_data_json, 1 row, 4 columns" = 15, "parse_data_json, no columns" = 8)

env <- environment()
for (call in calls) for (i in 1:200) eval(call, env)  # loaded, compiled, warm

# Median CPU time of `runs` runs of `call`, in seconds.
cpu_median <- function(call) {
  timed <- as.call(list(bench::system_time, call))
  median(vapply(seq_len(runs), function(i) as.double(eval(timed, env)[["process"]]), 0))
}
wall <- cpu <- matrix(NA_real_, length(calls), rounds, dimnames = list(names(calls), NULL))
floor_cpu <- numeric(rounds)
for (r in seq_len(rounds)) {
  marked <- do.call(bench::mark, c(unname(calls), list(iterations = runs, check = FALSE,
                                                         filter_gc = FALSE, memory = FALSE, env = env)))
  wall[, r] <- vapply(marked$time, function(t) median(as.double(t)), 0)
  floor_cpu[r] <- cpu_median(quote(NULL))
  for (k in names(calls)) cpu[k, r] <- cpu_median(calls[[k]]) - floor_cpu[r]
}
best <- function(m) apply(m, 1, min)
us <- function(s) sprintf("%.1f", s * 1e6)
wall_us <- best(wall)
cpu_us <- best(cpu)
table <- data.frame(call = names(calls), wall = us(wall_us), cpu = us(cpu_us),
                    goal = ifelse(names(calls) %in% names(goals),
                                  paste("at most", goals[names(calls)]), ""),
                    check.names = FALSE)
names(table) <- c("call", "wall (us)", "CPU (us)", "goal (us)")
markdown <- markdown_table(table)

affinity <- grep("^Cpus_allowed_list:", readLines("/proc/self/status"), value = TRUE)
report <- c(
  "# Small calls: the fixed cost of a call", "", markdown, "",
  paste0("- ", c(
    sprintf("date: %s", format(Sys.time(), "%Y-%m-%d %H:%M %Z", tz = "UTC")),
    sprintf("commit: %s", measured_commit(root)),
    sprintf("R: %s; CPU: %s, %d cores, this process on %s", R.version.string, cpu_model(),
            parallel::detectCores(), trimws(sub("^[^:]*:", "", affinity))),
    sprintf("load average (1, 5, 15 min) at end: %s",
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = ", ")),
    sprintf("peers: %s", paste(vapply(setdiff(peers, "bench"), function(p) paste(p, packageVersion(p)), ""),
                               collapse = ", ")),
    sprintf("TZ: %s (Sys.timezone() answers %s); threads: the default", Sys.getenv("TZ"), Sys.timezone()),
    sprintf(paste("each figure: the best of %d rounds of the median of %d runs; wall clock from",
                  "bench::mark() (bench %s), CPU time from bench::system_time() on each run less",
                  "that of an empty expression (%.2f us)"), rounds, runs, packageVersion("bench"),
            min(floor_cpu) * 1e6),
    sprintf("the row: %d bytes, columns text, number, boolean, floating_timestamp; no columns: the same page with both headers \"[]\"",
            length(bytes)))))
writeLines(report)
if (nzchar(Sys.getenv("BENCH_RLIB"))) quit(save = "no")
dir.create(file.path(root, "bench", "results"), showWarnings = FALSE)
writeLines(report, file.path(root, "bench", "results", "small-calls.md"))
