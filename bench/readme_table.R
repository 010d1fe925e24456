# Puts a results file of the suite into the READMEs, so that no figure there
# is copied by hand. Run from the repository root after the suite:
#
#   Rscript bench/readme_table.R [bench/results/latest.md]
#
# bench/README.md gets the whole file (both tables and the notes), README.md
# a short table of the 100,000 and 1,000,000 row cases; each between its
# markers, with the commit, date and machine the file names. Nothing else in
# either file changes. A file without the markers, or a results file without
# its main table, stops with an error and changes nothing.
args <- commandArgs(trailingOnly = TRUE)
results <- if (length(args)) args[[1]] else file.path("bench", "results", "latest.md")
root <- "."

start_marker <- function(what) sprintf("<!-- %s: written by bench/readme_table.R; not edited by hand -->", what)
end_marker <- function(what) sprintf("<!-- %s: end -->", what)

# Replaces what lies between the two marker lines of `what` in `path`.
replace_block <- function(path, what, block) {
  lines <- readLines(path, encoding = "UTF-8")
  from <- which(lines == start_marker(what))
  to <- which(lines == end_marker(what))
  if (length(from) != 1 || length(to) != 1 || to < from)
    stop(sprintf("%s: the lines \"%s\" and \"%s\" must each appear once, in that order", path,
                 start_marker(what), end_marker(what)), call. = FALSE)
  lines <- c(lines[seq_len(from)], block, lines[to:length(lines)])
  writeLines(enc2utf8(lines), path, useBytes = TRUE)
}

# The cells of a markdown table row.
cells <- function(line) trimws(strsplit(sub("^\\|(.*)\\|$", "\\1", line), "|", fixed = TRUE)[[1]])

report <- readLines(results, encoding = "UTF-8")
table_start <- which(startsWith(report, "| case |"))[1]
if (is.na(table_start)) stop(results, " has no table of cases", call. = FALSE)
table_end <- table_start
while (table_end < length(report) && startsWith(report[table_end + 1], "|")) table_end <- table_end + 1
header <- cells(report[table_start])
rows <- lapply(report[(table_start + 2):table_end], cells)
rows <- do.call(rbind, rows[lengths(rows) == length(header)])
colnames(rows) <- header

# What the file says of where it came from.
note <- function(name) {
  line <- grep(paste0("^- ", name, ": "), report, value = TRUE)[1]
  if (is.na(line)) NA_character_ else sub(paste0("^- ", name, ": "), "", line)
}
cpu <- sub(".*CPU: ([^;]*).*", "\\1", note("R"))
load_line <- grep("^- load average .*at start: ", report, value = TRUE)[1]
load <- if (is.na(load_line)) "not given" else sub(";.*", "", sub(".*at start: ", "", load_line))
run <- if (any(report == "- quick run (--quick): small cases only")) "quick run" else "full run"
source_text <- sprintf("`%s` (%s of commit %s, %s; %s; load average %s at start)",
                       sub("^\\./", "", results), run, note("commit"), note("date"), cpu, load)

# bench/README.md: the file as it is.
replace_block(file.path(root, "bench", "README.md"), "results",
              c("", strwrap(sprintf("The tables and notes below are %s:", source_text), width = 95), "",
                report, ""))

# README.md: ours against the peers at 100,000 and 1,000,000 rows.
threads_column <- grep("^ours, [0-9]+ threads$", header, value = TRUE)
wanted <- c("case", "MB", "ours", "ours, 1 thread", threads_column, "yyjsonr", "RcppSimdJson",
            "best peer/ours", "DuckDB/ours", "jsonlite/ours")
wanted <- wanted[wanted %in% header]
keep <- !startsWith(rows[, "case"], "C++ ") & rows[, "rows"] %in% c("100,000", "1,000,000")
if (!any(keep)) stop(results, " has no case of 100,000 or 1,000,000 rows", call. = FALSE)
# Files from before the thread counts have one time a call (CPU time) and
# ratios of CPU times.
times_text <- if (length(threads_column)) {
  paste("Times are wall clock / CPU time of one call; the ratios are the other's wall clock over ours",
        "at the default thread count (above 1: we are faster);")
} else {
  "Times are CPU time of one call, on one thread; the ratios are the other's time over ours (above 1: we are faster);"
}
short <- rows[keep, wanted, drop = FALSE]
short <- short[order(match(sub(" .*", "", short[, "case"]), unique(sub(" .*", "", short[, "case"])))), ,
               drop = FALSE]
markdown <- c(paste0("| ", paste(colnames(short), collapse = " | "), " |"),
              paste0("|", strrep(" --- |", ncol(short))),
              apply(short, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
replace_block(file.path(root, "README.md"), "speed table",
              c("", markdown, "",
                strwrap(paste0(times_text, " `-`: not run. From ", source_text, "."), width = 95),
                ""))
cat(sprintf("README.md and bench/README.md now show %s\n", results))
