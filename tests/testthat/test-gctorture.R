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
