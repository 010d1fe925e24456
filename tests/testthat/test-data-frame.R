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
  expect_identical(parse_data_frame(list(page('[{"n":"1.5","u":{"url":"https://x.org"}},{"n":"x"}]')),
                                    '["n","u"]', '["number","url"]', ""),
                   data.frame(n = c(1.5, NA), u.url = c("https://x.org", NA), u.description = NA_character_))
  expect_identical(parse_data_frame(list(page('[{"a":"1"}]')), "[]", "[]", ""), data.frame())
})

test_that("the first geometry column in header order is the active one, a location's too", {
  skip_if_not_installed("sf")
  df <- parse_data_frame(list(page('[{"a":{"latitude":"1","longitude":"2"},"b":{"coordinates":[3,4]}}]')),
                         '["a","b"]', '["location","point"]', "")
  expect_identical(attr(df, "sf_column"), "a.geometry")
  expect_s3_class(df$b, "sfc_POINT")
})

test_that("errors are those of parse_data_json", {
  expect_error(parse_data_frame(1, "[]", "[]", ""), "Expected List got Doubles", fixed = TRUE)
  res <- capture_call(parse_data_frame(list(page("[")), '["a"]', '["text"]', ""))
  expect_identical(res$error, "User function panicked: parse_data_json")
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
