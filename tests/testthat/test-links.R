meta <- "https://data.example.org/api/views/abcd-1234"

test_that("url cells keep url and description independently", {
  got <- one_column("url", list('{"url":"https://a.example","description":"A"}', '{"description":"only"}',
                                '{"url":"https://b.example"}', '"https://c.example"', "null", NULL,
                                '{"url":5,"description":null}'))
  expect_identical(got, list(url = c("https://a.example", NA, "https://b.example", NA, NA, NA, NA),
                             description = c("A", "only", NA, NA, NA, NA, NA)))
})

test_that("photo cells become links under the metadata url", {
  got <- one_column("photo", list('"abc-123"', '{"file_id":"x"}', "null", "7", NULL, '""'))
  expect_identical(got, c(paste0(meta, "/files/abc-123"), NA, NA, NA, NA, paste0(meta, "/files/")))
})

test_that("document cells become links with file name and content type, verbatim", {
  got <- one_column("document", list(
    '{"file_id":"f1","filename":"report.pdf","content_type":"application/pdf"}',
    '{"file_id":"f2"}',
    '{"file_id":7,"filename":"a","content_type":"b"}',
    '{"file_id":"f3","filename":" a&b c\\u00e9?#","content_type":null}',
    '"f4"', NULL))
  expect_identical(got, c(paste0(meta, "/files/f1?filename=report.pdf&content_type=application/pdf"),
                          paste0(meta, "/files/f2?filename=&content_type="),
                          NA,
                          paste0(meta, "/files/f3?filename= a&b c\u00e9?#&content_type="),
                          NA, NA))
})

test_that("the metadata url is used exactly as given", {
  expect_identical(one_column("photo", list('"p"'), meta_url = ""), "/files/p")
  expect_identical(one_column("photo", list('"p"'), meta_url = "http://x/"), "http://x//files/p")
})
