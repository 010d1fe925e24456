# A reader that writes its rows into an Arrow IPC stream file: read back
# with nanoarrow it is what take_batch() gives for the same pages; failed
# pages are left out and told by close(); page files are read natively.
# Nothing here depends on when a page converts: every outcome is read after
# close() or page_failures(), which wait for every page.

skip_if_not_installed("nanoarrow")
library(nanoarrow)

meta <- "https://data.example.org/api/views/abcd-1234"

numbered_page <- function(first, count) {
  page(sprintf("[%s]", paste(sprintf('{"n":"%d","t":"row %d"}', first:(first + count - 1),
                                     first:(first + count - 1)), collapse = ",")))
}
small <- list(names = '["n","t"]', types = '["number","text"]')

# The fields: the stream format has no flags for its top-level struct.
schema_text <- function(x) capture.output(print(infer_nanoarrow_schema(x)$children))

read_rows <- function(path) suppressWarnings(as.data.frame(read_nanoarrow(path)))

batch_lengths <- function(path) {
  stream <- read_nanoarrow(path)
  on.exit(stream$release())
  out <- integer()
  while (!is.null(batch <- stream$get_next())) out <- c(out, batch$length)
  out
}

test_that("the file holds what take_batch() gives, at every batch size, thread count and arrival", {
  edge <- page(paste0('[{"b":false,"n":"nan","t":"","u":{"url":""},"l":{"coordinates":[]}},',
                      '{"n":"-0","f":"1969-12-31T23:59:59.000Z","g":"2024-11-03T01:30:00.000"},{}]'))
  pages <- list(page(every_kind$page), edge, page(every_kind$page))
  in_utc({
    want_reader <- page_reader(every_kind$names, every_kind$types, meta)
    add_pages(want_reader, pages)
    want_batch <- take_batch(want_reader)
    want <- suppressWarnings(as.data.frame(want_batch))
    n <- nrow(want)
    cases <- expand.grid(batch_rows = c(1, 4, 65536), threads = 1:2, together = c(TRUE, FALSE))
    for (i in seq_len(nrow(cases))) {
      case <- cases[i, ]
      info <- paste(names(case), unlist(case), collapse = " ")
      options(veltadex.threads = case$threads)
      path <- tempfile(fileext = ".arrows")
      reader <- page_reader(every_kind$names, every_kind$types, meta, into = path,
                            batch_rows = case$batch_rows)
      if (case$together) add_pages(reader, pages) else for (p in pages) add_pages(reader, p)
      summary <- close(reader)
      expect_identical(summary[c("path", "rows", "pages")], list(path = path, rows = as.numeric(n), pages = 3), info = info)
      expect_identical(summary$bytes, as.numeric(file.size(path)), info = info)
      expect_identical(read_rows(path), want, info = info)
      expect_identical(schema_text(read_nanoarrow(path)), schema_text(want_batch), info = info)
      lengths <- batch_lengths(path)
      expect_identical(lengths, as.integer(c(rep(case$batch_rows, n %/% case$batch_rows),
                                             if (n %% case$batch_rows) n %% case$batch_rows)),
                       info = info)
      unlink(path)
    }
    options(veltadex.threads = NULL)
  })
})

test_that("close() returns its summary invisibly, once finished, and the same again", {
  path <- tempfile(fileext = ".arrows")
  reader <- page_reader(small$names, small$types, meta, into = path)
  add_pages(reader, list(numbered_page(1, 3), numbered_page(4, 2)))
  expect_invisible(summary <- close(reader))
  expect_identical(summary, list(path = path, rows = 5, pages = 2, bytes = as.numeric(file.size(path)),
                                 replaced_pages = integer(), dropped_pages = integer()))
  expect_identical(close(reader), summary)
  expect_identical(read_rows(path), data.frame(n = as.numeric(1:5), t = paste("row", 1:5)))
  expect_match(format(reader), "5 written into .*closed", all = FALSE)
  expect_error(add_pages(reader, numbered_page(6, 1)), "closed by close\\(\\)",
               class = "veltadex_argument_error")
  unlink(path)
})

test_that("a reader with `into` keeps no rows to collect or take", {
  path <- tempfile(fileext = ".arrows")
  reader <- page_reader(small$names, small$types, meta, into = path)
  add_pages(reader, numbered_page(1, 3))
  for (f in list(collect_columns, collect_frame, take_batch, as_nanoarrow_array_stream))
    expect_error(f(reader), "writes its rows into .* close\\(reader\\)", class = "veltadex_argument_error")
  expect_identical(close(reader)$rows, 3)
  unlink(path)
  expect_error(close(page_reader(small$names, small$types, meta)), "keeps its rows in memory",
               class = "veltadex_argument_error")
})

test_that("failed pages are left out, told by close(), and resolved before it by replace or drop", {
  bad <- page('[{"n":"1"},')
  good <- list(numbered_page(1, 2), bad, numbered_page(3, 2), "not bytes", numbered_page(5, 1))
  for (resolution in c("none", "replace", "drop")) {
    path <- tempfile(fileext = ".arrows")
    reader <- page_reader(small$names, small$types, meta, into = path, batch_rows = 2)
    add_pages(reader, good, labels = paste0("offset=", 0:4))
    expect_identical(page_failures(reader)$page, c(2L, 4L), info = resolution)
    if (resolution == "replace") {
      replace_page(reader, 2, numbered_page(100, 2))
      replace_page(reader, 4, numbered_page(200, 1))
    }
    if (resolution == "drop") drop_failed_pages(reader)
    if (resolution == "none") {
      e <- expect_error(close(reader), class = "veltadex_page_error")
      expect_match(conditionMessage(e), "2 pages failed and are not in", fixed = TRUE)
      expect_match(conditionMessage(e), "page 2 (offset=1)", fixed = TRUE)
      expect_identical(e$page, c(2, 4))
      summary <- e$summary
    } else {
      summary <- close(reader)
    }
    kept <- c(1:5, if (resolution == "replace") c(100, 101, 200))
    expect_identical(read_rows(path)$n, as.numeric(kept), info = resolution)
    expect_identical(summary$rows, as.numeric(length(kept)), info = resolution)
    expect_identical(summary$replaced_pages, if (resolution == "replace") c(2L, 4L) else integer(),
                     info = resolution)
    expect_identical(summary$dropped_pages, if (resolution == "drop") c(2L, 4L) else integer(),
                     info = resolution)
    unlink(path)
  }
})

test_that("write failures name the file and the reason; an unwritable path fails at once", {
  expect_error(page_reader(small$names, small$types, meta, into = file.path(tempfile(), "x.arrows")),
               "cannot open the Arrow file .* for writing: No such file or directory",
               class = "veltadex_error")
  expect_error(page_reader(small$names, small$types, meta, into = NA_character_),
               class = "veltadex_argument_error")
  expect_error(page_reader(small$names, small$types, meta, into = "x", batch_rows = 0),
               class = "veltadex_argument_error")
  # A full disk part-way, injected (the second batch's first write fails),
  # and the system's own where it has one.
  path <- tempfile(fileext = ".arrows")
  reader <- page_reader(small$names, small$types, meta, into = path, batch_rows = 2)
  .Call(veltadex:::veltadex_fail_next, "write", 2)
  add_pages(reader, numbered_page(1, 5))
  e <- expect_error(close(reader), class = "veltadex_write_error")
  .Call(veltadex:::veltadex_fail_next, "write", -1)
  expect_match(conditionMessage(e), "No space left on device")
  expect_match(conditionMessage(e), path, fixed = TRUE)
  expect_identical(e$summary$rows, 2)
  expect_match(format(reader), "writing failed", all = FALSE)
  unlink(path)
  if (file.exists("/dev/full")) {
    reader <- page_reader(small$names, small$types, meta, into = "/dev/full")
    add_pages(reader, numbered_page(1, 5))
    expect_error(close(reader), "'/dev/full'.*No space left on device", class = "veltadex_write_error")
  }
})

test_that("add_page_files() reads page files into either kind of reader; a missing one fails by name", {
  dir <- tempfile("pages")
  dir.create(dir)
  files <- file.path(dir, sprintf("page%d.json", 1:3))
  for (i in 1:3) writeBin(numbered_page(10 * i, 2), files[i])
  missing <- file.path(dir, "missing.json")
  broken <- file.path(dir, "broken.json")
  writeBin(page("<html>"), broken)
  cases <- list(
    list(paths = files, failed = integer()),
    list(paths = c(files[1], missing, files[2], broken, files[3]), failed = c(2L, 4L)))
  for (into in c(FALSE, TRUE)) for (case in cases) for (threads in 1:2) {
    info <- sprintf("into %s, %d files, %d threads", into, length(case$paths), threads)
    options(veltadex.threads = threads)
    path <- if (into) tempfile(fileext = ".arrows")
    reader <- page_reader(small$names, small$types, meta, into = path)
    add_page_files(reader, case$paths)
    failures <- page_failures(reader)
    expect_identical(failures$page, case$failed, info = info)
    expect_identical(failures$label, case$paths[case$failed], info = info)
    if (length(case$failed)) {
      expect_match(failures$reason[1], sprintf("cannot read the page file '%s': No such file", missing),
                   fixed = TRUE, info = info)
      expect_match(failures$reason[2], "Failed to parse JSON", info = info)
      drop_failed_pages(reader)
    }
    rows <- if (into) { close(reader); read_rows(path) } else collect_frame(reader)
    expect_identical(as.numeric(rows$n), as.numeric(c(10, 11, 20, 21, 30, 31)), info = info)
    if (into) unlink(path)
  }
  options(veltadex.threads = NULL)
  reader <- page_reader(small$names, small$types, meta)
  expect_error(add_page_files(reader, 1), class = "veltadex_argument_error")
  expect_error(add_page_files(reader, files, labels = "one"), class = "veltadex_argument_error")
  unlink(dir, recursive = TRUE)
})
