# The page reader: pages converted as they are added give what the one-call
# conversion gives for the same pages; failures are per page and lose
# nothing; the reader's native side is safe to save, fork and drop.

meta <- "https://data.example.org/api/views/abcd-1234"

every_rows <- sub("^\\[", "", sub("\\]$", "", every_kind$page))
kind_page <- function(copies, extra = "") page(paste0("[", paste(rep(every_rows, copies), collapse = ","), extra, "]"))

new_reader <- function(names = every_kind$names, types = every_kind$types) {
  in_utc(page_reader(names, types, meta))
}

read_all <- function(pages, one_by_one = TRUE, threads = 2L, reader = new_reader()) {
  old <- options(veltadex.threads = threads)
  on.exit(options(old))
  if (one_by_one) for (p in pages) add_pages(reader, p) else add_pages(reader, pages)
  reader
}

reader_cases <- list(
  "one page" = list(kind_page(1)),
  "pages large enough for workers" = list(kind_page(900), page("[]"), kind_page(3), kind_page(900)),
  "empty pages only" = list(page("[]"), page(" [ ] ")),
  "no pages" = list()
)

test_that("a reader's columns and frame are the one-call conversion's, however the pages come", {
  for (name in names(reader_cases)) {
    pages <- reader_cases[[name]]
    columns <- in_utc(parse_data_json(pages, every_kind$names, every_kind$types, meta))
    frame <- in_utc(parse_data_frame(pages, every_kind$names, every_kind$types, meta))
    for (threads in 1:2) for (one_by_one in c(TRUE, FALSE)) {
      reader <- read_all(pages, one_by_one, threads)
      info <- sprintf("%s, threads %d, %s", name, threads, if (one_by_one) "one by one" else "at once")
      expect_identical(collect_columns(reader), columns, info = info)
      # A second collect gives them again; the frame is parse_data_frame's.
      expect_identical(collect_frame(reader), frame, info = info)
      expect_identical(collect_columns(reader), columns, info = info)
    }
  }
})

test_that("a reader takes more pages after a collect and gives every page added", {
  pages <- list(kind_page(2), kind_page(5), kind_page(1))
  reader <- read_all(pages[1:2])
  first <- collect_columns(reader)
  add_pages(reader, pages[[3]])
  expect_identical(collect_columns(reader),
                   in_utc(parse_data_json(pages, every_kind$names, every_kind$types, meta)))
  # What was collected before is untouched by the reader's later pages.
  expect_identical(first, in_utc(parse_data_json(pages[1:2], every_kind$names, every_kind$types, meta)))
  expect_output(print(reader), "3 added, 3 converted, 0 failed, 0 waiting")
  expect_output(print(reader), "rows: 24", fixed = TRUE)
})

test_that("a failed page adds no rows, is raised once at the next call, and the other pages stay", {
  good <- list(kind_page(3), kind_page(2))
  reason_of <- function(p) {
    reason <- NULL
    utils::capture.output(type = "message", reason <- tryCatch(
      in_utc(parse_data_json(list(p), every_kind$names, every_kind$types, meta)),
      veltadex_error = function(e) e$reason))
    reason
  }
  malformed <- kind_page(2, ',{"pg":{"coordinates":[1]}}')
  cases <- list(
    list(bad = page('[{"b":true},'), reason = reason_of(page('[{"b":true},')), row = NA_real_),
    list(bad = page(""), reason = reason_of(page("")), row = NA_real_),
    list(bad = malformed, reason = reason_of(malformed), row = 7),
    list(bad = "[]", reason = "not a raw vector but a character value (give the page's bytes",
         row = NA_real_),
    list(bad = 42L, reason = "not a raw vector but a integer value", row = NA_real_)
  )
  want <- in_utc(parse_data_json(good, every_kind$names, every_kind$types, meta))
  for (case in cases) {
    info <- substr(case$reason, 1, 40)
    reader <- new_reader()
    # Raised by whichever call comes first once it is known, and once: an
    # add_pages that raises it still adds its pages.
    raised <- list()
    catch <- function(expr) {
      tryCatch(expr, veltadex_error = function(e) raised[[length(raised) + 1L]] <<- e)
    }
    catch(add_pages(reader, good[[1]]))
    catch(add_pages(reader, list(case$bad)))
    catch(add_pages(reader, good[[2]]))
    catch(collect_columns(reader))
    expect_length(raised, 1L)
    e <- raised[[1]]
    expect_s3_class(e, "veltadex_error")
    expect_identical(e$page, 2, info = info)
    expect_true(startsWith(e$reason, case$reason), info = info)
    expect_match(conditionMessage(e),
                 paste0("^page 2", if (!is.na(case$row)) ", row 7, column 14 \\(\"pg\"\\)", ": "),
                 info = info)
    expect_identical(e$row, case$row, info = info)
    expect_true(deparse(conditionCall(e)) %in%
                  c("add_pages(reader, list(case$bad))", "add_pages(reader, good[[2]])",
                    "collect_columns(reader)"), info = info)
    # Raised once: the next collect gives the good pages' rows.
    expect_identical(collect_columns(reader), want, info = info)
    expect_output(print(reader), "first failure: page 2", info = info)
  }
  # Several failures come as one error that names every page.
  # (The add itself raises it when the pages are converted before it returns.)
  reader <- new_reader()
  e <- tryCatch({
    add_pages(reader, list(good[[1]], page("[1,"), good[[2]], page("{")))
    collect_columns(reader)
  }, veltadex_error = function(e) e)
  expect_identical(e$page, c(2, 4))
  expect_match(conditionMessage(e), "and 1 more failed page: 4", fixed = TRUE)
  expect_identical(collect_columns(reader), want)
})

test_that("arguments and readers that cannot be used give clear errors", {
  reader <- new_reader()
  expect_error(add_pages(list(), page("[]")), "`reader` must be a page reader made by page_reader()",
               class = "veltadex_argument_error")
  expect_error(collect_columns(NULL), "`reader` must be a page reader", class = "veltadex_argument_error")
  expect_error(add_pages(reader, data.frame(a = 1)), "`pages` must be a list of raw vectors",
               class = "veltadex_argument_error")
  expect_error(page_reader('["a"]', '["numbr"]', ""), "column 1 (\"a\") has data type \"numbr\"",
               fixed = TRUE, class = "veltadex_argument_error")
  expect_error(page_reader('["a","b"]', '["text"]', ""), "the headers disagree",
               class = "veltadex_argument_error")
  # Character vectors as headers, as parse_data_frame takes them.
  r2 <- read_all(list(page('[{"a":"1","b":"x"}]')),
                 reader = in_utc(page_reader(c("a", "b"), c("number", "text"), "")))
  expect_identical(collect_columns(r2), list(a = 1, b = "x"))

  # Saved and read back: the pointer is gone.
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(reader, path)
  expect_error(collect_columns(readRDS(path)), "saved and read back")
  expect_output(print(readRDS(path)), "saved and read back")
})

test_that("a reader keeps no thread between calls once nothing waits, and forks stay safe", {
  skip_on_os("windows")
  tasks <- function() length(list.files("/proc/self/task"))
  skip_if(tasks() == 0L, "no /proc")
  before <- tasks()
  reader <- read_all(list(kind_page(900), kind_page(900)))
  collect_columns(reader)
  expect_identical(tasks(), before)
  # A child of a fork gets an error for the parent's reader, and forking
  # after a reader is safe.
  child <- parallel::mclapply(1:2, function(i) {
    tryCatch(collect_columns(reader), error = function(e) conditionMessage(e))
  }, mc.cores = 2)
  expect_match(child[[1]], "belongs to the process it was made in")
  # Dropped while converting: the finalizer stops and joins the threads.
  reader <- read_all(list(kind_page(900), kind_page(900), kind_page(900)))
  rm(reader)
  gc()
  expect_identical(tasks(), before)
})
