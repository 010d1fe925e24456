test_that("an R error inside an R API call reaches R as R's own error; the next call succeeds", {
  err <- tryCatch(r_api_error_call(), error = conditionMessage)
  expect_match(err, "vector memory", fixed = TRUE)
  pages <- list(page(paste0("[", paste(rep('{"a":"1"}', 2e4), collapse = ","), "]")))
  res <- parse_data_json(pages, '["a","a"]', '["number","text"]', "")
  expect_identical(res[[1]][2e4], 1)
  expect_true(is_empty_raw_json(charToRaw("[]")))
})

# Quietly: the library's diagnostics and R's own error reports go to the
# message stream.
quietly <- function(expr) {
  utils::capture.output(res <- tryCatch(expr, error = function(e) e), type = "message")
  res
}

test_that("after every failure road the next good call succeeds in full", {
  good <- function() with_session_zone("America/Chicago", parse_every_kind())
  expected <- good()
  roads <- c(failure_roads, list("R error inside an R API call" = r_api_error_call))
  for (road in names(roads)) {
    res <- quietly(roads[[road]]())
    if (road == "failing Sys.timezone()") {
      expect_identical(as.numeric(res$a), 1704067200, info = road)
    } else {
      expect_s3_class(res, "error")
    }
    expect_identical(good(), expected, info = road)
  }
})

test_that("10,000 failing calls keep no R object and do not grow the process", {
  skip_if_not(file.exists("/proc/self/status"))
  # Under valgrind the process's memory is valgrind's, and the loop too slow.
  skip_if(Sys.getenv("VELTADEX_VALGRIND") != "", "under valgrind")
  rss <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS", status, value = TRUE))) * 1024
  }
  cells <- function() {
    invisible(gc())
    sum(gc()[, 1])
  }
  # One sink for the whole loop: capture.output() itself keeps a few cells
  # per use.
  log <- file(tempfile(), open = "wt")
  sink(log, type = "message")
  on.exit({
    sink(type = "message")
    close(log)
  })
  attempt <- function(f) tryCatch(f(), error = function(e) NULL)
  run <- function(n) for (i in seq_len(n)) attempt(failure_roads[[i %% length(failure_roads) + 1]])
  run(2000)
  # Two windows: a leak grows the process in each, while R's own heap grows
  # in steps of megabytes now and then, in one window or the other.
  grown <- vapply(1:2, function(w) {
    before <- c(cells = cells(), rss = rss())
    run(10000)
    after <- c(cells = cells(), rss = rss())
    expect_lt(after[["cells"]] - before[["cells"]], 1000)
    after[["rss"]] - before[["rss"]]
  }, numeric(1))
  expect_lt(min(grown), 2 * 1024^2)

  # R's errors inside its own allocations cost half a second each, and R's
  # heap grows to its cap and back in every one, so only the R objects are
  # counted here: a call that kept its columns would keep 64 MB.
  attempt(r_api_error_call)
  before <- gc()[2, 1]
  for (i in 1:3) attempt(r_api_error_call)
  expect_lt(gc()[2, 1] - before, 1e5)
})

test_that("a failed call's condition carries the failure's reason; argument errors stay plain", {
  cases <- list(
    list(function() call_parse('[{"a":1},', '["a"]', '["text"]'), "parse_data_json", "EOF while parsing"),
    list(function() call_parse("[]", '["a"]', '["nope"]'), "parse_data_json", "Unsupported type"),
    list(function() is_empty_raw_json("[]"), "is_empty_raw_json", "required value was absent")
  )
  for (case in cases) {
    diag <- utils::capture.output(cond <- tryCatch(case[[1]](), error = identity), type = "message")
    expect_identical(class(cond), c("veltadex_error", "error", "condition"))
    expect_identical(conditionMessage(cond), paste0("User function panicked: ", case[[2]]))
    expect_match(cond$reason, case[[3]], fixed = TRUE)
    # The reason still goes to standard error, and the call is the R function's.
    expect_match(paste(diag, collapse = "\n"), cond$reason, fixed = TRUE)
    expect_identical(conditionCall(cond)[[1]], as.name(case[[2]]))
  }
  cond <- tryCatch(parse_data_json(1, "[]", "[]", ""), error = identity)
  expect_identical(class(cond), c("simpleError", "error", "condition"))
})
