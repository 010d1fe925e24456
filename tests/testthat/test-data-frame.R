frame_every_kind <- function(page_text = every_kind$page) {
  with_session_zone("America/Chicago", parse_data_frame(list(page(page_text)), every_kind$names, every_kind$types,
                                                        "https://data.example.org/api/views/abcd-1234"))
}

flat_names <- c("b", "n", "f", "g", "t", "id", "v", "u.url", "u.description", "p", "d", "pt", "l", "mp", "pg",
                "ml", "mpg", "loc.geometry", "loc.address", "loc.city", "loc.state", "loc.zip")

test_that("the data frame holds the columns of parse_data_json, url and location spread by member", {
  skip_if_not_installed("sf")
  cols <- with_session_zone("America/Chicago", parse_every_kind())
  df <- frame_every_kind()
  expect_identical(class(df), c("sf", "data.frame"))
  expect_identical(names(df), flat_names)
  expect_identical(.row_names_info(df), -3L)
  expect_identical(attr(df, "sf_column"), "pt")
  expected <- c(cols[setdiff(names(cols), c("u", "loc"))],
                setNames(cols$u, paste0("u.", names(cols$u))), setNames(cols$loc, paste0("loc.", names(cols$loc))))
  for (name in flat_names) expect_identical(df[[name]], expected[[name]], info = name)
  geometry <- vapply(unclass(df), inherits, TRUE, what = "sfc")
  expect_identical(names(df)[geometry], c("pt", "l", "mp", "pg", "ml", "mpg", "loc.geometry"))
})

test_that("zero rows give zero-length columns of the same classes", {
  skip_if_not_installed("sf")
  full <- frame_every_kind()
  empty <- frame_every_kind("[]")
  expect_identical(dim(empty), c(0L, length(flat_names)))
  expect_identical(lapply(unclass(empty), class), lapply(unclass(full), class))
  expect_identical(attr(empty, "sf_column"), "pt")
})

test_that("without geometry the result is a plain data frame; without columns an empty one", {
  expect_identical(quiet_na(parse_data_frame(list(page('[{"n":"1.5","u":{"url":"https://x.org"}},{"n":"x"}]')),
                                             '["n","u"]', '["number","url"]', "")),
                   data.frame(n = c(1.5, NA), u.url = c("https://x.org", NA), u.description = NA_character_))
  expect_identical(parse_data_frame(list(page('[{"a":"1"}]')), "[]", "[]", ""), data.frame())
})

test_that("arguments are read as R users give them, and refused with what was expected", {
  one <- page('[{"a":"1","b":"x"}]')
  want <- data.frame(a = 1, b = "x")
  # Accepted forms, each giving the same frame.
  expect_identical(parse_data_frame(one, '["a","b"]', '["number","text"]', ""), want)
  expect_identical(parse_data_frame(list(one), c("a", "b"), c("number", "text"), ""), want)
  expect_identical(parse_data_frame(list(one), ' ["a","b"]', c("number", "text"), ""), want)
  # Names that need escaping in JSON reach the library intact.
  odd <- c("q\"uote", "back\\slash", "tab\there", "\u00e9t\u00e9")
  got <- parse_data_frame(NULL, odd, rep("text", 4), "")
  expect_identical(names(got), odd)
  expect_identical(nrow(got), 0L)

  refused <- list(
    list(quote(parse_data_frame(rawToChar(one), '["a"]', '["number"]', "")), "`raw_json` must be the pages' bytes"),
    list(quote(parse_data_frame(list(one, "[]"), '["a"]', '["number"]', "")), "element 2 is a character value"),
    list(quote(parse_data_frame(1, '["a"]', '["number"]', "")), "`raw_json` must be a list of raw vectors"),
    list(quote(parse_data_frame(one, 1, '["number"]', "")), "`header_col_names` must be a character vector"),
    list(quote(parse_data_frame(one, '["a"]', NA_character_, "")), "`header_col_types` must be a character vector"),
    list(quote(parse_data_frame(one, '["a"', '["number"]', "")), "`header_col_names` is not a JSON array of strings"),
    list(quote(parse_data_frame(one, '["a",1]', '["number"]', "")), "`header_col_names` is not a JSON array of strings"),
    list(quote(parse_data_frame(one, '["a","b"]', '["number"]', "")),
         "2 column names in `header_col_names`, 1 data type in `header_col_types`"),
    list(quote(parse_data_frame(one, c("a", "b"), c("number", "numbr"), "")),
         'column 2 ("b") has data type "numbr", which is not one the library reads: boolean, number, text,'),
    list(quote(parse_data_frame(one, "a", "Number", "")), 'column 1 ("a") has data type "Number"'),
    list(quote(parse_data_frame(one, "a", "number", NULL)), "`meta_url` must be one text")
  )
  # Unknown data types are refused only where asked for (test-surface.R).
  old <- options(veltadex.unknown_types = "error")
  on.exit(options(old))
  for (case in refused) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "veltadex_argument_error")
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
    expect_identical(conditionCall(err), case[[1]])
  }
})

test_that("a failed conversion gives its reason in the message and the user's call", {
  call <- quote(parse_data_frame(list(page("[{")), '["a"]', '["text"]', ""))
  err <- tryCatch(suppressMessages(eval(call)), error = identity)
  expect_s3_class(err, "veltadex_error")
  expect_identical(conditionMessage(err), "page 1: Failed to parse JSON: EOF while parsing an object at line 1 column 3")
  expect_identical(err$reason, "Failed to parse JSON: EOF while parsing an object at line 1 column 3")
  expect_identical(conditionCall(err), call)
  # A malformed cell: its page, row and column.
  err <- tryCatch(suppressMessages(
    parse_data_frame(list(page("[]"), page('[{"a":"1"},{"g":{"coordinates":[1]}}]')), c("a", "g"),
                     c("text", "polygon"), "")), error = identity)
  expect_match(conditionMessage(err), '^page 2, row 2, column 2 \\("g"\\): malformed geometry cell')
  expect_identical(c(err$page, err$row, err$column), c(2, 2, 2))
})

test_that("repeated column names are made unique as data.frame() makes them", {
  got <- parse_data_frame(page('[{"id":"1","u":{"url":"https://x.org"},"u.url":"t"}]'),
                          c("id", "id", "u", "u.url"), c("number", "text", "url", "text"), "")
  expect_identical(names(got), c("id", "id.1", "u.url", "u.description", "u.url.1"))
  expect_identical(got$id.1, "1")
  expect_identical(got$u.url.1, "t")
})

test_that("data-frame tools take the result as it is", {
  skip_if_not_installed("sf")
  df <- frame_every_kind()
  plain <- sf::st_drop_geometry(df)
  expect_identical(class(plain), "data.frame")
  expect_identical(names(plain), setdiff(flat_names, "pt"))
  if (requireNamespace("tibble", quietly = TRUE)) {
    tb <- tibble::as_tibble(df)
    expect_identical(dim(tb), dim(df))
    expect_identical(tb$loc.zip, df$loc.zip)
    expect_identical(tibble::as_tibble(plain)$u.url, df$u.url)
  }
  if (requireNamespace("data.table", quietly = TRUE)) {
    dt <- data.table::as.data.table(df)
    expect_identical(dim(dt), dim(df))
    expect_identical(dt$u.description, df$u.description)
  }
})

test_that("sf's plot and bounding box read the result", {
  skip_if_not_installed("sf")
  df <- frame_every_kind()
  skip_if(anyNA(attr(df$pt, "bbox")), "geometry columns carry no computed bounding box")
  expect_equal(as.numeric(sf::st_bbox(df)), c(-87.62, 41.88, -87.62, 41.88))
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(df["n"]))
})
