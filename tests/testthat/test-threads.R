# The same columns and the same failures at every thread count. Pages of
# about a megabyte and a half, so that two threads do start workers.

big_pages <- function(extra_last = "") {
  rows <- sub("^\\[", "", sub("\\]$", "", every_kind$page))
  one <- paste0("[", paste(rep(rows, 700), collapse = ","))
  list(page(paste0(one, "]")), page(paste0(one, "]")), page("[]"),
       page(paste0(one, extra_last, "]")))
}

with_threads <- function(n, expr) {
  old <- options(veltadex.threads = n)
  on.exit(options(old))
  expr
}

read_big <- function(pages, threads, lazy = TRUE) {
  old <- options(veltadex.lazy_strings = lazy)
  on.exit(options(old))
  in_utc(with_threads(threads, parse_data_json(pages, every_kind$names, every_kind$types,
                                               "https://data.example.org/api/views/abcd-1234")))
}

test_that("two threads give one thread's columns, lazy and eager", {
  pages <- big_pages()
  one <- read_big(pages, 1)
  expect_length(one$b, 3 * 700 * 3)
  for (lazy in c(TRUE, FALSE)) {
    two <- read_big(pages, 2, lazy)
    expect_identical(two, one)
    # The geometry columns' attributes too (sf's own comparison ignores none).
    expect_identical(attributes(two$mpg), attributes(one$mpg))
  }
})

test_that("two threads fail as one thread does", {
  cases <- list(
    "broken last page" = big_pages(","),
    "broken page before malformed nesting" = c(
      big_pages(',{"pg":{"coordinates":[[1]]}}'), list(page("[1,"))),
    "malformed nesting" = big_pages(',{"pg":{"coordinates":[[[0,0]],{"a":1}]}}'),
    "an element that is no raw vector" = c(big_pages(), list(1L), list(page("[1,")))
  )
  for (name in names(cases)) {
    one <- capture_call(read_big(cases[[name]], 1))
    two <- capture_call(read_big(cases[[name]], 2))
    expect_identical(one$error, "User function panicked: parse_data_json", label = name)
    expect_identical(two$error, one$error, label = name)
    expect_identical(two$diagnostic, one$diagnostic, label = name)
  }
})

# The workers wait before the last page until every chunk before it has been
# handed to the calling thread, which builds their columns meanwhile: a fault
# there comes after that building has begun, however fast the machine.
hold_last_page <- function() invisible(.Call(veltadex:::veltadex_fail_next, "last page", 1))
# What the early build copies is freed from the chunks only in large calls;
# this frees it in the next call's too. Once freed, a page read again whole
# makes the call read every page again.
free_early <- function() invisible(.Call(veltadex:::veltadex_fail_next, "free early", 1))

test_that("columns begun while workers read are dropped for a fault in the last page", {
  cases <- list(
    "malformed nesting" = big_pages(',{"pg":{"coordinates":[[[0,0]],{"a":1}]}}'),
    "an escape the scan passes" = big_pages(',{"t":"a\\x"}'),
    "no fault" = big_pages(),
    # Its last run refused by the fast parser: the page is read again whole,
    # and what was begun from its told chunks is dropped.
    "a page read again whole" = replace(big_pages(), 2, list(page(sub(
      "\\]$", ',{"pt":{"coordinates":[18446744073709551616,1]}}]', rawToChar(big_pages()[[2]])))))
  )
  for (name in names(cases)) {
    one <- capture_call(read_big(cases[[name]], 1))
    for (freed in c(FALSE, TRUE)) {
      label <- paste(name, if (freed) "(copies freed)")
      hold_last_page()
      if (freed) free_early()
      two <- capture_call(read_big(cases[[name]], 2))
      expect_identical(two$error, one$error, label = label)
      expect_identical(two$diagnostic, one$diagnostic, label = label)
      expect_identical(two$value, one$value, label = label)
    }
  }
  invisible(.Call(veltadex:::veltadex_fail_next, "free early", 0))
  expect_null(one$error)
  expect_length(one$value$pt, 3 * 700 * 3 + 1)
})

test_that("a thread setting that is no count leaves the choice to the environment", {
  pages <- big_pages()
  one <- read_big(pages, 1)
  old <- Sys.getenv("VELTADEX_THREADS", unset = NA)
  Sys.setenv(VELTADEX_THREADS = "2")
  on.exit(if (is.na(old)) Sys.unsetenv("VELTADEX_THREADS") else Sys.setenv(VELTADEX_THREADS = old))
  for (value in list(NULL, "2", NA, 0, c(1, 2), TRUE)) expect_identical(read_big(pages, value), one)
})

test_that("calls in forked children read as the parent does", {
  skip_on_os("windows")
  pages <- big_pages()
  one <- read_big(pages, 1)
  # The memory the parent's workers leave warm is dropped in the children,
  # whose own workers start afresh.
  invisible(read_big(pages, 2))
  gc()
  res <- with_threads(NULL, parallel::mclapply(1:2, function(i) {
    read_big(pages, if (i == 1) 2 else NULL)
  }, mc.cores = 2))
  expect_identical(res[[1]], one)
  expect_identical(res[[2]], one)
})
