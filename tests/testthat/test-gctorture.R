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
