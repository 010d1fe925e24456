# Starts tools/page_server.py (`script`) on the page files of `dir`, sending
# at `rate` bytes per second; returns its base URL and the pipe to its
# standard input, whose closing stops it. Sourced by the download test and
# bench/reader.R.
start_page_server <- function(script, dir, rate) {
  python <- Sys.which("python3")
  if (!nzchar(python)) stop("python3 not found: the page server needs it")
  port_file <- tempfile("veltadex-port")
  con <- pipe(paste(shQuote(python), shQuote(normalizePath(script)), shQuote(dir),
                    "--rate", format(rate, scientific = FALSE), ">", shQuote(port_file)), open = "w")
  deadline <- Sys.time() + 10
  port <- character()
  while (!length(port) && Sys.time() < deadline) {
    Sys.sleep(0.05)
    # Taken once its line is whole.
    text <- if (file.exists(port_file)) readChar(port_file, 64L) else character()
    if (length(text) && grepl("^[0-9]+\n", text)) port <- sub("\n.*", "", text)
  }
  unlink(port_file)
  if (!length(port)) {
    close(con)
    stop("the page server did not report its port within 10 s")
  }
  list(url = paste0("http://127.0.0.1:", port), con = con)
}
