# The columns of parse_data_json() as one data frame: url and location
# columns are spread into one column per member, and a result with geometry
# becomes an sf object whose active geometry is its first column of a
# geometry type, or where there is none its first location's point.
# The arguments are read as an R user gives them (see arguments.R); `tz`
# names the zone floating timestamps are read in (the session's by default).
parse_data_frame <- function(raw_json, header_col_names, header_col_types, meta_url, tz = NULL) {
  call <- sys.call()
  pages <- pages_argument(raw_json, call)
  headers <- headers_argument(header_col_names, header_col_types, call)
  meta_url <- meta_url_argument(meta_url, call)
  zone <- tz_argument(tz, call)
  out <- with_reasons(.Call(veltadex_parse_pages, pages, headers$names$json,
                            headers$types$json, meta_url, zone),
                      call, headers$names$items)
  columns <- out$columns
  if (!is.null(tz))
    columns <- shown_in_zone(columns, which(headers$types$items == "floating_timestamp"), zone)
  warn_na(out$na, headers$names$items, headers$types$items, zone, call)
  frame_from_columns(columns)
}

frame_from_columns <- function(columns) {
  # url and location columns are the only plain lists of the result; without
  # them the columns are the frame's as they are. Geometry columns are lists
  # too: without any list there is none.
  lists <- spread <- FALSE
  for (column in columns) if (is.list(column)) {
    lists <- TRUE
    if (!inherits(column, "sfc")) {
      spread <- TRUE
      break
    }
  }
  if (!spread) return(frame_of(columns, rep(TRUE, length(columns)), lists))
  out <- list()
  # Whether each column of `out` is a column of its own, not a location's part.
  whole <- logical()
  for (i in seq_along(columns)) {
    column <- columns[[i]]
    name <- names(columns)[[i]]
    # url and location columns are the only plain lists of the result.
    if (is.list(column) && !inherits(column, "sfc")) {
      names(column) <- paste0(name, ".", names(column))
      out <- c(out, column)
      whole <- c(whole, rep(FALSE, length(column)))
    } else {
      out[[length(out) + 1L]] <- column
      names(out)[[length(out)]] <- name
      whole <- c(whole, TRUE)
    }
  }
  frame_of(out, whole)
}

# `out`, a named list of columns, as a data frame; `whole` says which are
# columns of their own, `lists` whether any column is a list.
frame_of <- function(out, whole, lists = TRUE) {
  # Repeated names made unique as data.frame() makes them: "id", "id.1".
  names(out) <- make.unique(as.character(names(out)), sep = ".")
  # Without columns the pages' row count is not known: no rows.
  rows <- if (length(out) == 0L) 0L else length(out[[1L]])
  frame <- out
  attributes(frame) <- list(names = names(out), row.names = .set_row_names(rows),
                            class = "data.frame")
  if (!lists) return(frame)
  geometry <- vapply(out, inherits, logical(1), what = "sfc")
  if (!any(geometry)) return(frame)
  # A column of a geometry type is the one a user means; a location's point
  # is active only where there is none.
  active <- which(geometry & whole)
  if (length(active) == 0L) active <- which(geometry)
  # A geometry column needed sf to be built, so it is there.
  sf::st_sf(frame, sf_column_name = names(out)[[active[[1L]]]], sfc_last = FALSE)
}
