# The reader's rows as Arrow record batches, built natively without any R
# column: take_batch() hands over the rows not yet taken; a reader is also
# an Arrow array stream source for nanoarrow (and through it arrow, DuckDB
# and the like). nanoarrow is needed only to use what these return. Rows
# leave the reader only once their batch or stream is made.

take_batch <- function(reader) {
  call <- sys.call()
  reader_argument(reader, call)
  keeps_rows(reader, call)
  out <- .Call(veltadex_reader_take_batch, reader)
  raise_page_failures(out$failures, call)
  reader_na_warnings(reader, out$na, call)
  out$value
}

# Registered for nanoarrow's generic when nanoarrow is loaded (NAMESPACE).
# The stream takes the reader's rows not yet taken; it owns them and needs
# neither the reader nor R to be read, from any thread.
as_nanoarrow_array_stream.veltadex_page_reader <- function(x, ..., schema = NULL, batch_rows = 65536) {
  call <- sys.call()
  reader_argument(x, call)
  keeps_rows(x, call)
  if (!is.null(schema))
    arg_error("a page reader's stream has the reader's own schema: leave `schema` NULL", call)
  if (!is.numeric(batch_rows) || length(batch_rows) != 1L || is.na(batch_rows) || batch_rows < 1)
    arg_error("`batch_rows` must be one positive number", call)
  out <- .Call(veltadex_reader_stream, x, as.double(batch_rows))
  raise_page_failures(out$failures, call)
  # The stream holds every row it will give: their counts are known now.
  reader_na_warnings(x, out$na, call)
  out$value
}
