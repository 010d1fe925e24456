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
      expect_identical(quiet_na(collect_columns(reader)), columns, info = info)
      # A second collect gives them again; the frame is parse_data_frame's.
      expect_identical(quiet_na(collect_frame(reader)), frame, info = info)
      expect_identical(quiet_na(collect_columns(reader)), columns, info = info)
    }
  }
})

test_that("a reader takes more pages after a collect and gives every page added", {
  pages <- list(kind_page(2), kind_page(5), kind_page(1))
  reader <- read_all(pages[1:2])
  first <- quiet_na(collect_columns(reader))
  add_pages(reader, pages[[3]])
  expect_identical(quiet_na(collect_columns(reader)),
                   in_utc(parse_data_json(pages, every_kind$names, every_kind$types, meta)))
  # What was collected before is untouched by the reader's later pages.
  expect_identical(first, in_utc(parse_data_json(pages[1:2], every_kind$names, every_kind$types, meta)))
  expect_output(print(reader), "3 added, 3 converted, 0 converting (0 bytes), 0 failed, 0 dropped",
                fixed = TRUE)
  expect_output(print(reader), "rows: 24 held, 0 taken", fixed = TRUE)
})

# The reason parse_data_json gives for a page alone.
reason_of <- function(p) {
  reason <- NULL
  utils::capture.output(type = "message", reason <- tryCatch(
    in_utc(parse_data_json(list(p), every_kind$names, every_kind$types, meta)),
    veltadex_error = function(e) e$reason))
  reason
}

malformed <- kind_page(2, ',{"pg":{"coordinates":[1]}}')
failing_pages <- list(
  "broken JSON" = list(bad = page('[{"b":true},'), row = NA_real_),
  "HTML instead of JSON" = list(bad = page("<html><body>502 Bad Gateway</body></html>"), row = NA_real_),
  "truncated" = list(bad = page(substr(rawToChar(kind_page(2)), 1, 300)), row = NA_real_),
  "not raw" = list(bad = "[]", row = NA_real_,
                   reason = "not a raw vector but a character value (give the page's bytes"),
  "malformed cell" = list(bad = malformed, row = 7)
)

# Every scenario against parse_data_json of the pages as finally given, and
# the errors expected at each call: add_pages() never raises for a page,
# every collect raises while a failure is unresolved and takes nothing,
# replace_page() puts the page's rows in its place, drop_failed_pages()
# leaves them out and says so on the result.
test_that("every page is accounted for, however pages fail, come and are resolved", {
  good <- list(kind_page(3), kind_page(300), kind_page(2))
  labels <- c("offset=0", "offset=3", "offset=303", "offset=903")
  fixed <- kind_page(4)
  for (kind in names(failing_pages)) {
    case <- failing_pages[[kind]]
    reason <- if (is.null(case$reason)) reason_of(case$bad) else case$reason
    given <- list(good[[1]], case$bad, good[[2]], good[[3]])
    for (threads in 1:2) for (one_by_one in c(TRUE, FALSE)) for (resolution in c("replace", "drop", "none")) {
      info <- sprintf("%s, threads %d, %s, %s", kind, threads, if (one_by_one) "one by one" else "at once",
                      resolution)
      old <- options(veltadex.threads = threads)
      reader <- new_reader()
      if (one_by_one) {
        for (i in seq_along(given)) expect_silent(add_pages(reader, given[i], labels = labels[i]))
      } else {
        expect_silent(add_pages(reader, given, labels = labels))
      }
      for (attempt in 1:2) {
        e <- tryCatch(collect_columns(reader), error = identity)
        expect_s3_class(e, "veltadex_page_error")
        expect_identical(e$page, 2, info = info)
        expect_identical(e$label, "offset=3", info = info)
        expect_identical(e$row, case$row, info = info)
        expect_true(startsWith(e$reason, reason), info = info)
        expect_match(conditionMessage(e), paste0(
          "page 2 \\(offset=3\\)", if (!is.na(case$row)) ", row 7, column 14 \\(\"pg\"\\)", ": "),
          info = info)
        expect_identical(deparse(conditionCall(e)), "collect_columns(reader)", info = info)
      }
      expect_error(collect_frame(reader), class = "veltadex_page_error")
      failures <- page_failures(reader)
      expect_identical(failures$page, 2L, info = info)
      expect_identical(failures$label, "offset=3", info = info)
      expect_output(print(reader), "1 failed, 0 dropped", fixed = TRUE)
      expect_output(print(reader), "rows: 915 held", fixed = TRUE)
      if (resolution == "replace") {
        replace_page(reader, 2, fixed)
        final <- list(good[[1]], fixed, good[[2]], good[[3]])
        want <- in_utc(parse_data_json(final, every_kind$names, every_kind$types, meta))
        expect_identical(quiet_na(collect_columns(reader)), want, info = info)
        expect_identical(nrow(page_failures(reader)), 0L)
      } else if (resolution == "drop") {
        drop_failed_pages(reader)
        want <- in_utc(parse_data_json(good, every_kind$names, every_kind$types, meta))
        got <- quiet_na(collect_columns(reader))
        expect_identical(attr(got, "dropped_pages"), 2L, info = info)
        attr(got, "dropped_pages") <- NULL
        expect_identical(got, want, info = info)
        frame <- quiet_na(collect_frame(reader))
        expect_identical(attr(frame, "dropped_pages"), 2L, info = info)
        expect_output(print(reader), "dropped pages, missing from every collect: 2", fixed = TRUE)
        # A dropped page's place is gone.
        expect_error(replace_page(reader, 2, fixed), "was dropped", class = "veltadex_argument_error")
      } else {
        expect_error(collect_columns(reader), class = "veltadex_page_error")
      }
      options(old)
    }
  }
})

test_that("a replacement that fails again stays a failure, and pages after a failure keep their order", {
  reader <- new_reader()
  add_pages(reader, list(kind_page(1), page("[1,"), kind_page(2)))
  replace_page(reader, 2, page("{"))
  failures <- page_failures(reader)
  expect_identical(failures$page, 2L)
  expect_identical(failures$reason, reason_of(page("{")))
  # Later pages come after the failed one, however late it is resolved.
  add_pages(reader, kind_page(3))
  replace_page(reader, 2, kind_page(4))
  expect_identical(quiet_na(collect_columns(reader)),
                   in_utc(parse_data_json(list(kind_page(1), kind_page(4), kind_page(2), kind_page(3)),
                                          every_kind$names, every_kind$types, meta)))
  expect_error(replace_page(reader, 1, kind_page(1)), "did not fail", class = "veltadex_argument_error")
  expect_error(replace_page(reader, 9, kind_page(1)), "there is no page 9", class = "veltadex_argument_error")
  expect_error(replace_page(reader, 1.5, kind_page(1)), "`page` must be one page number",
               class = "veltadex_argument_error")
  expect_error(replace_page(reader, 2, "[]"), "`bytes` must be the page's bytes",
               class = "veltadex_argument_error")
  expect_error(add_pages(reader, list(kind_page(1)), labels = c("a", "b")), "one label per page",
               class = "veltadex_argument_error")
})

test_that("several failures come as one error that lists them, and nothing goes to standard error", {
  reader <- new_reader()
  pages <- c(list(kind_page(1)), lapply(1:7, function(i) page("[1,")))
  add_pages(reader, pages, labels = paste0("req-", 1:8))
  stderr <- utils::capture.output(type = "message",
                                  e <- tryCatch(collect_frame(reader), error = identity))
  expect_identical(stderr, character(0))
  expect_identical(e$page, as.numeric(2:8))
  expect_identical(e$label, paste0("req-", 2:8))
  expect_identical(nrow(e$failures), 7L)
  expect_match(conditionMessage(e), "7 pages failed")
  expect_match(conditionMessage(e), "* page 6 (req-6): ", fixed = TRUE)
  expect_match(conditionMessage(e), "... and 2 more failed pages", fixed = TRUE)
  expect_false(grepl("page 7 (req-7)", conditionMessage(e), fixed = TRUE))
})

test_that("a wrapper raw vector is read in place, not copied", {
  # One small column; the page is large only in a member no column reads.
  big <- paste0('[{"n":"1","pad":"', strrep("x", 2e7), '"}]')
  p <- charToRaw(big)
  q <- p
  attr(q, "src") <- "https://data.example.org"
  reader <- page_reader('["n"]', '["number"]', "")
  invisible(gc(reset = TRUE))
  before <- gc()[2, "max used"]
  add_pages(reader, q)
  expect_identical(collect_columns(reader), list(n = 1))
  expect_identical(in_utc(parse_data_json(list(q), '["n"]', '["number"]', "")), list(n = 1))
  grown <- (gc()[2, "max used"] - before) * 8
  # A copy would be 20 MB.
  expect_lt(grown, 5e6)
})

test_that("no thread to be had: pages convert on R's thread at the next wait, with the same rows", {
  fail_thread_starts <- function(n) invisible(.Call(veltadex:::veltadex_fail_next, "thread", n))
  fail_thread_starts(1e6)
  on.exit(fail_thread_starts(0))
  pages <- list(kind_page(900), page("[1,"), kind_page(3))
  reader <- read_all(pages, one_by_one = FALSE)
  expect_output(print(reader), "3 added, 0 converted, 3 converting", fixed = TRUE)
  expect_error(collect_columns(reader), class = "veltadex_page_error")
  drop_failed_pages(reader)
  got <- quiet_na(collect_columns(reader))
  attr(got, "dropped_pages") <- NULL
  expect_identical(got, in_utc(parse_data_json(pages[-2], every_kind$names, every_kind$types, meta)))
})

test_that("arguments and readers that cannot be used give clear errors", {
  reader <- new_reader()
  expect_error(add_pages(list(), page("[]")), "`reader` must be a page reader made by page_reader()",
               class = "veltadex_argument_error")
  expect_error(collect_columns(NULL), "`reader` must be a page reader", class = "veltadex_argument_error")
  expect_error(add_pages(reader, data.frame(a = 1)), "`pages` must be a list of raw vectors",
               class = "veltadex_argument_error")
  # Unknown types are refused where asked for (test-surface.R has the rest).
  old <- options(veltadex.unknown_types = "error")
  expect_error(page_reader('["a"]', '["numbr"]', ""), "column 1 (\"a\") has data type \"numbr\"",
               fixed = TRUE, class = "veltadex_argument_error")
  options(old)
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
  quiet_na(collect_columns(reader))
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

test_that("tz names the zone floating timestamps are read in; the session's by default", {
  p <- list(page('[{"g":"2024-07-01T12:00:00.000"},{"g":"2024-03-10T02:30:00.000"}]'))
  read_in <- function(zone) with_session_zone(zone, parse_data_json(p, '["g"]', '["floating_timestamp"]', ""))$g
  chicago <- read_in("America/Chicago")
  collect_g <- function(...) {
    reader <- page_reader('["g"]', '["floating_timestamp"]', "", ...)
    add_pages(reader, p)
    collect_columns(reader)$g
  }
  frame_g <- function(...) parse_data_frame(p, '["g"]', '["floating_timestamp"]', "", ...)$g
  for (read in list(collect_g, frame_g)) {
    # Given: that zone, whatever the session's, and shown in it.
    got <- with_session_zone("Asia/Tokyo", read(tz = "America/Chicago"))
    expect_identical(as.numeric(got), as.numeric(chicago))
    expect_identical(attr(got, "tzone"), "America/Chicago")
    # The session's, in the POSIX form too, shown as parse_data_json shows it.
    expect_identical(with_session_zone(":America/Chicago", read()), chicago, ignore_attr = "tz_calls")
    expect_error(read(tz = "America/Chicagoo"), "\"America/Chicagoo\"", class = "veltadex_argument_error")
    expect_error(read(tz = c("UTC", "UTC")), "`tz` must be one time zone name", class = "veltadex_argument_error")
  }
  # parse_data_json keeps its own rule: a name the database lacks is UTC.
  expect_identical(as.numeric(read_in(":America/Chicago")), as.numeric(read_in("UTC")))
})
