# A download loop as a user writes it: pages fetched one by one over HTTP
# from tools/page_server.py (a local server at a limited rate), each handed
# to a page reader as soon as it arrives, so conversion overlaps the next
# download.

# The page server (tools/, not in the package tarball): started on a
# folder of pages, stopped by closing the pipe it returns (or this R
# process's end). Skips where the server or python3 is missing.
start_test_server <- function(dir, rate) {
  tools <- test_path("..", "..", "tools")
  skip_if_not(file.exists(file.path(tools, "page_server.py")), "tools/page_server.py not beside the tests")
  skip_if_not(nzchar(Sys.which("python3")), "python3 not found")
  source(file.path(tools, "page_server.R"), local = TRUE)
  start_page_server(file.path(tools, "page_server.py"), dir, rate)
}

download_test_pages <- list(
  '[{"t":"caf\\u00e9 \\"au lait\\"","n":"12.5","b":true,"f":"2024-01-15T10:30:00.000Z","g":"2024-03-10T01:30:00.000","u":{"url":"https://x.org","description":"X"}},
    {"t":"line\\nbreak","n":"-0.25","b":false,"f":"2024-01-15T10:30:00+01:00","g":"2024-11-03T01:30:00","u":{"url":"https://y.org"}},
    {"t":"","n":"1e3","b":null,"f":"bad","g":"2024-07-01T12:00:00.000"}]',
  "[]",
  '[{"t":"\\u65e5\\u672c","n":null,"f":null},{},"not a row",{"t":"last","n":"7","b":true,"u":"plain"}]',
  '[{"n":"3","g":"1999-12-31T23:59:59"}]'
)

test_that("pages added to a reader as they download give what one call on all of them gives", {
  skip_if_not_installed("curl")
  dir <- tempfile("veltadex-pages")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pages <- lapply(download_test_pages, page)
  for (i in seq_along(pages)) writeBin(pages[[i]], file.path(dir, sprintf("page-%d.json", i)))
  server <- start_test_server(dir, rate = 20000)
  on.exit(close(server$con), add = TRUE)

  names <- '["t","n","b","f","g","u"]'
  types <- '["text","number","boolean","fixed_timestamp","floating_timestamp","url"]'
  meta_url <- "https://data.example.org/api/views/abcd-1234"
  # The session's zone is fixed: floating timestamps are read in it.
  with_session_zone("America/Chicago", {
    for_columns <- page_reader(names, types, meta_url)
    for_frame <- page_reader(names, types, meta_url)
    handle <- curl::new_handle()
    bodies <- list()
    for (n in seq_len(10)) {  # the server answers 404 past the last page
      resp <- curl::curl_fetch_memory(sprintf("%s/pages/%d", server$url, n), handle = handle)
      if (resp$status_code == 404L) break
      expect_identical(resp$status_code, 200L)
      bodies[[n]] <- resp$content
      add_pages(for_columns, resp$content)
      add_pages(for_frame, resp$content)
    }
    expect_identical(bodies, pages)
    expect_identical(collect_columns(for_columns), parse_data_json(bodies, names, types, meta_url))
    expect_identical(collect_frame(for_frame), parse_data_frame(bodies, names, types, meta_url))
  })
})
