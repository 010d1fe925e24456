# The columns of parse_data_json() as one data frame: url and location
# columns are spread into one column per member, and a result with geometry
# becomes an sf object whose active geometry is its first geometry column.
# The arguments are read as an R user gives them (see arguments.R); `tz`
# names the zone floating timestamps are read in (the session's by default).
parse_data_frame <- function(raw_json, header_col_names, header_col_types, meta_url, tz = NULL) {
  call <- sys.call()
  pages <- pages_argument(raw_json, call)
  headers <- headers_argument(header_col_names, header_col_types, call)
  meta_url <- meta_url_argument(meta_url, call)
  zone <- tz_argument(tz, call)
  columns <- with_reasons(.Call(veltadex_parse_pages, pages, headers$names$json,
                                headers$types$json, meta_url, zone),
                          call, headers$names$items)
  if (!is.null(tz))
    columns <- shown_in_zone(columns, which(headers$types$items == "floating_timestamp"), zone)
  frame_from_columns(columns)
}

frame_from_columns <- function(columns) {
  out <- list()
  for (i in seq_along(columns)) {
    column <- columns[[i]]
    name <- names(columns)[[i]]
    # url and location columns are the only plain lists of the result.
    if (is.list(column) && !inherits(column, "sfc")) {
      names(column) <- paste0(name, ".", names(column))
      out <- c(out, column)
    } else {
      out[[length(out) + 1L]] <- column
      names(out)[[length(out)]] <- name
    }
  }
  # Repeated names made unique as data.frame() makes them: "id", "id.1".
  names(out) <- make.unique(as.character(names(out)), sep = ".")
  # Without columns the pages' row count is not known: no rows.
  rows <- if (length(out) == 0L) 0L else length(out[[1L]])
  frame <- structure(out, names = names(out), row.names = .set_row_names(rows),
                     class = "data.frame")
  geometry <- vapply(out, inherits, logical(1), what = "sfc")
  if (!any(geometry)) return(frame)
  # A geometry column needed sf to be built, so it is there.
  sf::st_sf(frame, sf_column_name = names(out)[which(geometry)[[1L]]], sfc_last = FALSE)
}
