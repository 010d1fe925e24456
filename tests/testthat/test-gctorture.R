# Under gctorture R collects at every allocation, so an object the library
# left unprotected for a moment is gone and the result differs (or R
# crashes). Slow: runs only when VELTADEX_GCTORTURE is set.
skip_if(Sys.getenv("VELTADEX_GCTORTURE") == "", "set VELTADEX_GCTORTURE to run")
skip_if_not_installed("sf")

tortured <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  expr
}

test_that("every column kind comes out whole under gctorture", {
  in_zone <- function() with_session_zone("America/Chicago", parse_every_kind())
  expected <- in_zone()
  expect_identical(tortured(in_zone()), expected)
  expect_identical(tortured(with_session_zone("UTC", call_parse("[]", '["a","b"]', '["point","location"]'))),
                   with_session_zone("UTC", call_parse("[]", '["a","b"]', '["point","location"]')))
  expect_identical(tortured(is_empty_raw_json(page("{}"))), TRUE)
})

test_that("failures leave nothing unprotected under gctorture", {
  zone_fails <- failure_roads[["failing Sys.timezone()"]]
  expect_identical(as.numeric(tortured(suppressMessages(zone_fails()))$a), 1704067200)
  for (road in names(failure_roads)) {
    res <- tortured(capture_call(failure_roads[[road]]()))
    if (road != "failing Sys.timezone()") expect_false(is.null(res$error), info = road)
  }
  expect_identical(tortured(with_session_zone("America/Chicago", parse_every_kind())),
                   with_session_zone("America/Chicago", parse_every_kind()))
})

test_that("lazy character vectors make their strings safely under gctorture", {
  # Texts no other test makes, so that the strings are new to R's cache;
  # three columns of two chunks each. Reads that make one chunk, then the
  # rest, the whole vector through its data, and a modified copy.
  pages <- list(page(paste0("[", paste0('{"a":"gct-lazy-', seq_len(1030) %% 97, '"}', collapse = ","), "]")))
  columns <- function() in_utc(parse_data_json(pages, '["a","a","a"]', '["text","text","text"]', ""))
  reads <- function(res) {
    w <- res[[3]]
    w[2] <- "q"
    list(res[[1]][[3]], res[[1]][1030], nchar(res[[2]]), unique(res[[3]]), res[[3]][c(1, 1030)], w)
  }
  got <- tortured(reads(columns()))
  old <- options(veltadex.lazy_strings = FALSE)
  on.exit(options(old))
  expect_identical(got, reads(columns()))
})

test_that("a page reader's object, its pages in flight and its failures survive gctorture", {
  every <- function() with_session_zone("America/Chicago", parse_every_kind())
  road <- function() {
    reader <- with_session_zone("America/Chicago", page_reader(every_kind$names, every_kind$types,
                                                               "https://data.example.org/api/views/abcd-1234"))
    # More pages than the reader's first list of pages in flight holds.
    for (i in 1:5) add_pages(reader, list(page(every_kind$page)), labels = paste("offset", i))
    add_pages(reader, list("text"))
    failure <- tryCatch(collect_columns(reader), veltadex_page_error = function(e) e$page)
    failures <- page_failures(reader)
    replace_page(reader, 6, page(every_kind$page))
    list(collect_columns(reader), failure, format(reader), failures)
  }
  # The NA warnings of the collect muffled: testthat records a warning with
  # its backtrace, R code that under torture took minutes and is none of ours.
  got <- tortured(quiet_na(road()))
  one <- every()
  expect_identical(got[[1]]$t, rep(one$t, 6))
  expect_identical(got[[1]]$mpg[1:3], one$mpg)
  expect_identical(got[[2]], 6)
  expect_match(got[[3]][2], "6 added, 6 converted, 0 converting (0 bytes), 0 failed, 0 dropped", fixed = TRUE)
  expect_identical(got[[4]]$page, 6L)
})
