# The reader's rows as Arrow record batches, built natively without any R
# column: take_batch() hands over the rows not yet taken; a reader is also
# an Arrow array stream source for nanoarrow (and through it arrow, DuckDB
# and the like). nanoarrow is needed only to use what these return.

take_batch <- function(reader) {
  call <- sys.call()
  reader_argument(reader, call)
  out <- .Call(veltadex_reader_take_batch, reader, reader_zone(reader))
  raise_page_failures(out$failures, reader, call,
                      "the other pages' rows are kept: take a batch again for them")
  out$value
}

# Registered for nanoarrow's generic when nanoarrow is loaded (NAMESPACE).
# The stream takes the reader's rows not yet taken; it owns them and needs
# neither the reader nor R to be read, from any thread.
as_nanoarrow_array_stream.veltadex_page_reader <- function(x, ..., schema = NULL, batch_rows = 65536) {
  call <- sys.call()
  reader_argument(x, call)
  if (!is.null(schema))
    arg_error("a page reader's stream has the reader's own schema: leave `schema` NULL", call)
  if (!is.numeric(batch_rows) || length(batch_rows) != 1L || is.na(batch_rows) || batch_rows < 1)
    arg_error("`batch_rows` must be one positive number", call)
  out <- .Call(veltadex_reader_stream, x, reader_zone(x), as.double(batch_rows))
  raise_page_failures(out$failures, x, call,
                      "the other pages' rows are kept: make the stream again for them")
  out$value
}

# The floating timestamps' zone in the schema: the session's when the reader
# was made, asked where the reader asks it (the global environment); UTC
# where the session names none.
arrow_zone_name <- function() {
  # Quietly, as the reader's own question is: a system without a zone
  # database service only gets UTC.
  zone <- tryCatch(suppressWarnings(eval(quote(Sys.timezone()), globalenv())),
                   error = function(e) NA_character_)
  if (length(zone) != 1L || is.na(zone) || !nzchar(zone)) "UTC" else zone
}

reader_zone <- function(reader) {
  zone <- attr(reader, "zone", exact = TRUE)
  if (is.character(zone) && length(zone) == 1L && !is.na(zone)) zone else arrow_zone_name()
}
