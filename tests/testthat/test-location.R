skip_if_not_installed("sf")

test_that("location cells give a point column and four address vectors", {
  addr <- '{"address":"1 Main St","city":"Springfield","state":"IL","zip":"62701"}'
  got <- one_column("location", list(
    paste0('{"latitude":"1.5","longitude":"-2.5","human_address":', jsonlite::toJSON(addr, auto_unbox = TRUE), "}"),
    paste0('{"latitude":1.5,"longitude":-2.5,"human_address":', addr, "}"),
    '{"latitude":"1.5","human_address":{"city":"X","zip":62701}}',
    '{"latitude":"40","longitude":"-70","human_address":"not json"}',
    '{"latitude":"40","longitude":"-70","human_address":"[1,2]"}',
    '{"latitude":"40","longitude":"-70","human_address":"{\\"city\\":\\"Y\\"} x"}',
    '{"latitude":"40","longitude":"-70","human_address":" {\\"city\\":\\"Z\\",\\"city\\":\\"W\\"}\\n"}',
    "null", NULL, "{}", '{"latitude":true,"longitude":"1"}', '{"latitude":"nan","longitude":"inf"}'))
  expect_identical(names(got), c("geometry", "address", "city", "state", "zip"))
  expect_identical(names(attributes(got)), "names")
  expect_s3_class(got$geometry, c("sfc_POINT", "sfc"))
  coords <- lapply(got$geometry, unclass)
  # x is the longitude, y the latitude.
  expect_identical(coords[[1]], c(-2.5, 1.5))
  expect_identical(coords[[2]], c(-2.5, 1.5))
  expect_true(all(is.nan(coords[[3]])))
  expect_identical(coords[[4]], c(-70, 40))
  expect_true(all(is.nan(coords[[8]])) && all(is.nan(coords[[11]])))
  expect_true(coords[[12]][1] == Inf && is.nan(coords[[12]][2]))
  expect_identical(attr(got$geometry, "n_empty"), 5L)
  expect_identical(attr(got$geometry, "bbox"),
                   structure(c(xmin = -70, ymin = 1.5, xmax = Inf, ymax = 40), class = "bbox"))
  expect_identical(got$address, c("1 Main St", "1 Main St", NA, NA, NA, NA, NA, NA, NA, NA, NA, NA))
  expect_identical(got$city, c("Springfield", "Springfield", "X", NA, NA, NA, "W", NA, NA, NA, NA, NA))
  expect_identical(got$zip, c("62701", "62701", NA, NA, NA, NA, NA, NA, NA, NA, NA, NA))
})

test_that("zero rows give an empty location with all its parts", {
  got <- call_parse("[]", '["loc"]', '["location"]')$loc
  expect_identical(names(got), c("geometry", "address", "city", "state", "zip"))
  expect_length(got$geometry, 0)
  expect_identical(names(attributes(got$geometry)), c("class", "precision", "n_empty", "bbox", "crs"))
  expect_identical(got$zip, character(0))
})

test_that("a location and a point at the same place give the same geometry", {
  res <- with_session_zone("UTC", parse_every_kind())
  expect_identical(res$loc$geometry[[1]], res$pt[[1]])
  expect_identical(attr(res$loc$geometry, "bbox"), attr(res$pt, "bbox"))
})
