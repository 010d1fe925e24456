# The classes of the errors the package's R functions raise: an argument the
# function cannot use is a veltadex_argument_error, and every error of the
# package, whether the R code or the library found the fault, is also a
# veltadex_error, so that one handler catches them all. parse_data_json()'s
# own argument errors are R's plain errors (test-failures.R).

skip_if_not_installed("nanoarrow")

test_that("every argument error carries the argument class, then the package's, with the user's call", {
  one <- page('[{"a":"1"}]')
  memory <- in_utc(page_reader('["a"]', '["number"]', ""))
  in_utc(add_pages(memory, one))
  into <- in_utc(page_reader('["a"]', '["number"]', "", into = tempfile(fileext = ".arrows")))
  on.exit(close(into))
  calls <- list(
    # Found by the R code.
    quote(parse_data_frame("[]", '["a"]', '["number"]', "")),
    quote(parse_data_frame(one, '["a"', '["number"]', "")),
    quote(parse_data_frame(one, '["a","b"]', '["number"]', "")),
    quote(parse_data_frame(one, '["a"]', '["number"]', "", tz = "Nowhere/Atall")),
    quote(page_reader('["a"]', '["number"]', NA)),
    quote(page_reader('["a"]', '["number"]', "", into = 1)),
    quote(page_reader('["a"]', '["number"]', "", batch_rows = 0)),
    quote(add_pages(list(), one)),
    quote(add_pages(memory, data.frame(a = 1))),
    quote(add_page_files(memory, 1)),
    quote(replace_page(memory, 1.5, one)),
    quote(replace_page(memory, 1, "[]")),
    quote(collect_columns(into)),
    quote(take_batch(into)),
    quote(close(memory)),
    quote(nanoarrow::as_nanoarrow_array_stream(memory, schema = nanoarrow::na_int32())),
    # Found by the library.
    quote(replace_page(memory, 1, one)),
    quote(replace_page(memory, 9, one))
  )
  for (call in calls) {
    err <- tryCatch(in_utc(eval(call)), error = identity)
    label <- deparse(call)
    expect_identical(class(err), c("veltadex_argument_error", "veltadex_error", "error", "condition"),
                     label = label)
    # The call is the user's, not that of a helper that checked the argument;
    # a method's shows the method, as R's own errors in methods do.
    shown <- sub("\\.veltadex_page_reader$", "", deparse(conditionCall(err)[[1]]))
    expect_identical(shown, sub("^.*::", "", deparse(call[[1]])), label = label)
  }
  old <- options(veltadex.unknown_types = "error")
  on.exit(options(old), add = TRUE)
  for (call in list(quote(parse_data_frame(one, '["a"]', '["numbr"]', "")),
                    quote(page_reader('["a"]', '["numbr"]', "")))) {
    err <- tryCatch(eval(call), error = identity)
    expect_identical(class(err), c("veltadex_argument_error", "veltadex_error", "error", "condition"),
                     label = deparse(call))
  }
})

test_that("a failed page keeps its own class before the package's", {
  reader <- in_utc(page_reader('["a"]', '["number"]', ""))
  add_pages(reader, page("[{"))
  err <- tryCatch(collect_columns(reader), error = identity)
  expect_identical(class(err), c("veltadex_page_error", "veltadex_error", "error", "condition"))
  err <- tryCatch(in_utc(parse_data_frame(page("[{"), '["a"]', '["number"]', "")), error = identity)
  expect_identical(class(err), c("veltadex_error", "error", "condition"))
})
