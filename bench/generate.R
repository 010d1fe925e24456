# The suite's row pages: built by generate.cpp (deterministic, seconds for a
# million rows), cached as files under build/bench/pages and keyed by the
# generator's source, then read back as raw vectors.

generator <- function(root) {
  src <- file.path(root, "bench", "generate.cpp")
  exe <- file.path(root, "build", "bench", "generate")
  if (!file.exists(exe) || file.mtime(exe) < file.mtime(src)) {
    dir.create(dirname(exe), recursive = TRUE, showWarnings = FALSE)
    config <- function(v) trimws(system2(file.path(R.home("bin"), "R"), c("CMD", "config", v), stdout = TRUE))
    status <- system(paste(config("CXX20"), config("CXX20STD"), "-O2 -Wall -Wextra -o", shQuote(exe), shQuote(src)))
    if (status != 0) stop("building the page generator failed")
  }
  exe
}

# The directory of the pages of `rows` rows of a shape ("main", "scalar15",
# "text10", "wide200", "points", "service"), generated when missing.
case_dir <- function(shape, rows, root = ".") {
  key <- substr(tools::md5sum(file.path(root, "bench", "generate.cpp")), 1, 8)
  dir <- file.path(root, "build", "bench", "pages", sprintf("%s-%s-%d", key, shape, rows))
  if (!file.exists(file.path(dir, "types.json"))) {
    unlink(dir, recursive = TRUE)
    dir.create(dir, recursive = TRUE)
    if (system2(generator(root), c(shape, format(rows, scientific = FALSE), shQuote(dir))) != 0)
      stop("generating ", shape, " ", rows, " failed")
  }
  dir
}

# Those pages read back as raw vectors, with the two headers.
case_pages <- function(shape, rows, root = ".") {
  dir <- case_dir(shape, rows, root)
  files <- sort(list.files(dir, "^page.*\\.json$", full.names = TRUE))
  pages <- lapply(files, function(f) readBin(f, "raw", file.size(f)))
  read <- function(f) readChar(file.path(dir, f), file.size(file.path(dir, f)), useBytes = TRUE)
  names <- read("names.json")
  types <- read("types.json")
  list(shape = shape, rows = rows, pages = pages, files = files, names = names, types = types,
       columns = data.frame(name = jsonlite::fromJSON(names), type = jsonlite::fromJSON(types)),
       bytes = sum(lengths(pages)))
}
