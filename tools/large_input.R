# One call over a page of 5 million rows (override with the first argument):
# it must return every row or fail with an R error, never crash. Prints the
# time, the peak memory of the process and the result's lengths.
# Run: R_LIBS=build/rlib Rscript tools/large_input.R [rows]
suppressPackageStartupMessages(library(veltadex))
args <- commandArgs(trailingOnly = TRUE)
rows <- if (length(args)) as.integer(args[[1]]) else 5000000L
peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmHWM", status, value = TRUE))) / 1024
}
assign("Sys.timezone", function(...) "America/Chicago", envir = globalenv())
i <- seq_len(rows)
made <- system.time({
  page <- charToRaw(paste0("[", paste0(
    '{"id":"', i, '","when":"2024-01-15T10:', sprintf("%02d", i %% 60), ':00.000",',
    '"name":"row ', i, '","where":{"type":"Point","coordinates":[', -87 - i / rows, ',41.8]}}',
    collapse = ","), "]"))
})[["elapsed"]]
rm(i)
cat(sprintf("page: %d rows, %.0f MB, made in %.1f s\n", rows, length(page) / 2^20, made))
t <- system.time(res <- tryCatch(
  parse_data_json(list(page), '["id","when","name","where"]',
                  '["number","floating_timestamp","text","point"]', ""),
  error = function(e) e))[["elapsed"]]
if (inherits(res, "error")) {
  cat(sprintf("call failed after %.1f s with the R error: %s\n", t, conditionMessage(res)))
} else {
  lengths <- vapply(res, length, 0L)
  cat(sprintf("call returned in %.1f s; lengths %s\n", t, paste(names(lengths), lengths, sep = "=", collapse = " ")))
  stopifnot(all(lengths == rows), res$id[rows] == rows, res$name[rows] == paste("row", rows))
  cat("every row is there, the last one intact\n")
}
cat(sprintf("peak resident memory: %.0f MB\n", peak_mb()))
