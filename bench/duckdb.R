# DuckDB's read_json on the suite's page files, every column declared,
# materialised into a table: bench/duckdb/read_json.mjs, run with Node from
# the package bench/run.sh installs from the npm registry. The script times
# its runs itself after a warm-up, so Node's start-up is not in the figures.
# Alone, for one case (pages generated when missing):
#   Rscript bench/duckdb.R SHAPE ROWS [REPS]

duckdb_dir <- function(root = ".") file.path(root, "bench", "duckdb")

duckdb_installed <- function(root = ".") {
  nzchar(Sys.which("node")) && dir.exists(file.path(duckdb_dir(root), "node_modules", "@duckdb", "node-api"))
}

duckdb_package_version <- function(root = ".") {
  tryCatch(jsonlite::fromJSON(file.path(duckdb_dir(root), "node_modules", "@duckdb", "node-api",
                                        "package.json"))$version,
           error = function(e) "-")
}

# Our column types as DuckDB types. The pages hold numbers as JSON strings:
# DuckDB casts those to DOUBLE itself (and fails the read on one that is
# not a number), so no VARCHAR and TRY_CAST step is needed. The nested
# members are structs; location's address stays the JSON text it arrives
# as, where our call splits it into four columns.
duckdb_types <- c(
  text = "VARCHAR", row_identifier = "VARCHAR", row_version = "VARCHAR", photo = "VARCHAR",
  number = "DOUBLE", boolean = "BOOLEAN",
  fixed_timestamp = "TIMESTAMPTZ", floating_timestamp = "TIMESTAMP",
  url = "STRUCT(url VARCHAR, description VARCHAR)",
  document = "STRUCT(file_id VARCHAR, filename VARCHAR, content_type VARCHAR)",
  point = "STRUCT(type VARCHAR, coordinates DOUBLE[])",
  polygon = "STRUCT(type VARCHAR, coordinates DOUBLE[][][])",
  location = "STRUCT(latitude DOUBLE, longitude DOUBLE, human_address VARCHAR)")

# Medians of the wall clock and CPU time of `reps` runs on the pages of
# `case` (from case_pages) at `threads` threads, with DuckDB's version as an
# attribute; NA when the script failed or read another row count.
duckdb_read <- function(case, threads, reps, root = ".") {
  none <- c(wall = NA_real_, cpu = NA_real_)
  columns <- jsonlite::toJSON(as.list(setNames(duckdb_types[case$columns$type], case$columns$name)),
                              auto_unbox = TRUE)
  out <- suppressWarnings(system2("node", c(shQuote(file.path(duckdb_dir(root), "read_json.mjs")),
                                            shQuote(dirname(case$files[[1]])), shQuote(columns),
                                            threads, reps), stdout = TRUE, stderr = FALSE))
  r <- tryCatch(jsonlite::fromJSON(paste(out, collapse = "")), error = function(e) NULL)
  if (is.null(r) || !identical(as.numeric(r$rows), as.numeric(case$rows)) ||
      !identical(as.integer(r$threads), as.integer(threads))) {
    message("DuckDB gave no figures at ", threads, " threads")
    return(none)
  }
  structure(c(wall = median(r$seconds), cpu = median(r$cpu_seconds)), version = r$version)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) < 2) stop("usage: Rscript bench/duckdb.R SHAPE ROWS [REPS]")
  source(file.path("bench", "generate.R"))
  if (!duckdb_installed()) stop("DuckDB's Node package is not installed: bash bench/run.sh installs it")
  case <- case_pages(args[[1]], as.numeric(args[[2]]))
  reps <- if (length(args) >= 3) as.integer(args[[3]]) else 3L
  for (k in 1:2) {
    d <- duckdb_read(case, k, reps)
    version <- if (is.null(attr(d, "version"))) "-" else attr(d, "version")
    cat(sprintf("DuckDB %s, %s %s rows, %d thread%s: wall %.3f s, CPU %.3f s (medians of %d)\n",
                version, args[[1]], format(case$rows, big.mark = ","), k,
                if (k == 1) "" else "s", d[["wall"]], d[["cpu"]], reps))
  }
}
