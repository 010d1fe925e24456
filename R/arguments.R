# Arguments of the package's R functions, read as an R user would give them
# and checked before any page is converted, with messages that name the
# argument and say what was expected. parse_data_json() keeps its own checks.

# The data types the library reads, in the order of its documentation: the
# native type table's names, read once per session.
type_table <- new.env(parent = emptyenv())
data_types <- function() {
  if (is.null(type_table$types)) type_table$types <- .Call(veltadex_data_types)
  type_table$types
}

# Pages: a list of raw vectors, one raw vector (one page) or NULL (none).
pages_argument <- function(raw_json, call) {
  if (is.null(raw_json)) return(list())
  if (is.raw(raw_json)) return(list(raw_json))
  if (is.character(raw_json))
    arg_error(paste0("`raw_json` must be the pages' bytes (raw vectors, such as ",
                     "httr2::resp_body_raw() gives), not text"), call)
  if (!is.list(raw_json) || is.object(raw_json))
    arg_error(sprintf("`raw_json` must be a list of raw vectors or one raw vector, not %s",
                      describe(raw_json)), call)
  for (i in seq_along(raw_json)) {
    what <- raw_json[[i]]
    if (!is.raw(what))
      arg_error(sprintf("`raw_json` must hold raw vectors only: element %d is %s%s", i,
                        describe(what), if (is.character(what)) " (give the pages' bytes, not text)" else ""),
                call)
  }
  raw_json
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  sprintf("%s %s", if (is.object(x)) paste0("an object of class ", class(x)[1]) else
            paste0("a ", typeof(x)), if (length(x) == 1L) "value" else paste0("vector of length ", length(x)))
}

# A header: one text holding a JSON array of strings, as the portal sends it,
# or a character vector of the entries. A single string is JSON when its
# first character other than white space is "["; give a one-entry header
# whose entry starts with "[" as JSON. Returns the JSON text and the entries.
header_argument <- function(x, arg, call) {
  if (!is.character(x) || anyNA(x))
    arg_error(sprintf("`%s` must be a character vector of entries or one JSON array text, not %s",
                      arg, if (is.character(x)) "one with NA" else describe(x)), call)
  # startsWith() first: a text that starts with "[" is JSON either way, and
  # it costs a fraction of the pattern's compilation.
  if (length(x) == 1L && (startsWith(x, "[") || grepl("^[[:space:]]*\\[", x))) {
    read <- .Call(veltadex_header_items, x)
    if (!is.null(read$error))
      arg_error(sprintf("`%s` is not a JSON array of strings: %s", arg, read$error), call)
    return(list(json = x, items = read$items))
  }
  list(json = json_string_array(x), items = enc2utf8(x))
}

# JSON text of an array of strings.
json_string_array <- function(x) {
  escape <- function(s) {
    chars <- strsplit(s, "", fixed = TRUE)[[1]]
    codes <- vapply(chars, utf8ToInt, integer(1), USE.NAMES = FALSE)
    chars[chars == "\\"] <- "\\\\"
    chars[chars == "\""] <- "\\\""
    low <- !is.na(codes) & codes < 32L
    chars[low] <- sprintf("\\u%04x", codes[low])
    paste0("\"", paste(chars, collapse = ""), "\"")
  }
  paste0("[", paste(vapply(enc2utf8(x), escape, "", USE.NAMES = FALSE), collapse = ","), "]")
}

# The two headers checked against each other and the types against the
# library's: what parse_data_json() would fail on only after reading pages.
headers_argument <- function(header_col_names, header_col_types, call) {
  names <- header_argument(header_col_names, "header_col_names", call)
  types <- header_argument(header_col_types, "header_col_types", call)
  if (length(names$items) != length(types$items))
    arg_error(sprintf("the headers disagree: %d column name%s in `header_col_names`, %d data type%s in `header_col_types`",
                      length(names$items), if (length(names$items) == 1L) "" else "s",
                      length(types$items), if (length(types$items) == 1L) "" else "s"), call)
  # The option is checked on every call, so that a wrong value never waits
  # for a dataset with such a type to be found out.
  strict <- unknown_types_option(call) == "error"
  unknown <- which(!types$items %in% data_types())
  if (length(unknown)) {
    if (strict) {
      i <- unknown[1]
      arg_error(sprintf("column %d (\"%s\") has data type \"%s\", which is not one the library reads: %s",
                        i, names$items[i], types$items[i], paste(data_types(), collapse = ", ")), call)
    }
    # The portal has more types than the library reads: the native side
    # reads such a column as text.
    warn_unknown_types(names$items[unknown], types$items[unknown], call)
  }
  list(names = names, types = types)
}

# What a column of a type the library does not read becomes: "text" (read
# as text, with a warning) or "error" (the call fails).
unknown_types_option <- function(call) {
  value <- getOption("veltadex.unknown_types", "text")
  if (!is.character(value) || length(value) != 1L || !value %in% c("text", "error"))
    arg_error(sprintf("the option `veltadex.unknown_types` must be \"text\" or \"error\", not %s",
                      if (is.character(value) && length(value) == 1L) sprintf("\"%s\"", value) else describe(value)),
              call)
  value
}

warn_unknown_types <- function(names, types, call) {
  n <- length(names)
  message <- sprintf(paste0("%s of a data type the library does not read, read as text: %s.\n",
                            "Their strings are kept, booleans become \"true\" or \"false\", other values NA. ",
                            "Set options(veltadex.unknown_types = \"error\") to make this an error."),
                     if (n == 1L) "1 column" else paste(n, "columns"),
                     paste(sprintf("\"%s\" (%s)", names, types), collapse = ", "))
  warning(warningCondition(message, class = "veltadex_unknown_type_warning", call = call,
                           columns = names, types = types))
}

# One warning per column whose entries are NA for a reason the conversion
# counted (`na` as the routines give it), saying how many for each reason;
# `names` and `types` are the headers' entries, `zone` the zone floating
# timestamps were read in. The values are as they are; nothing else changes.
warn_na <- function(na, names, types, zone, call) {
  if (is.null(na) || length(na$column) == 0L) return(invisible())
  count <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
  for (k in seq_along(na$column)) {
    i <- na$column[[k]]
    type <- types[[i]]
    counts <- c(not_text = na$not_text[[k]], unparsed = na$unparsed[[k]], gap = na$gap[[k]],
                overlap = na$overlap[[k]])
    what <- if (type == "number") "a number" else if (grepl("timestamp", type)) "a timestamp" else "text"
    reasons <- c(
      not_text = sprintf("%s not given as text (a JSON number, boolean, array or object)",
                         count(counts[["not_text"]])),
      unparsed = sprintf("%s whose text is not %s%s", count(counts[["unparsed"]]), what,
                         if (type == "floating_timestamp") " or no date that exists" else ""),
      gap = sprintf("%s in a daylight-saving gap of %s (a time its clocks skip)", count(counts[["gap"]]), zone),
      overlap = sprintf("%s in a daylight-saving repeat of %s (a time its clocks show twice)",
                        count(counts[["overlap"]]), zone))
    message <- sprintf("%s value%s of column \"%s\" (%s%s) %s NA: %s.",
                       count(sum(counts)), if (sum(counts) == 1) "" else "s", names[[i]], type,
                       if (type %in% data_types()) "" else ", read as text",
                       if (sum(counts) == 1) "is" else "are",
                       paste(reasons[counts > 0], collapse = "; "))
    warning(warningCondition(message, class = "veltadex_na_warning", call = call,
                             column = names[[i]], type = type, counts = counts))
  }
  invisible()
}

meta_url_argument <- function(meta_url, call) {
  if (!is.character(meta_url) || length(meta_url) != 1L || is.na(meta_url))
    arg_error(sprintf("`meta_url` must be one text (the dataset's metadata URL, or \"\"), not %s",
                      describe(meta_url)), call)
  meta_url
}

# The zone floating timestamps are read in: NULL for the session's (its
# name as Sys.timezone() gives it, ":Area/City" read as Area/City, UTC where
# the package knows no such zone), or a zone name the package knows.
tz_argument <- function(tz, call) {
  if (!is.null(tz) && (!is.character(tz) || length(tz) != 1L || is.na(tz)))
    arg_error(sprintf("`tz` must be one time zone name or NULL (the session's zone), not %s",
                      describe(tz)), call)
  zone <- .Call(veltadex_zone, if (is.null(tz)) NULL else enc2utf8(tz))
  if (is.null(zone))
    arg_error(sprintf("`tz` names no time zone the package knows: \"%s\" (see OlsonNames())", tz), call)
  zone
}

# Date-time columns of floating timestamps (positions `floating`) shown in
# the zone they were read in, where the user named one.
shown_in_zone <- function(columns, floating, tz) {
  if (is.null(tz)) return(columns)
  for (i in floating) attr(columns[[i]], "tzone") <- tz
  columns
}

# Runs a conversion; a failure of the library is raised again as the same
# veltadex_error with its reason in the message, where it happened (the page
# and, for a cell, its row and column, `names` naming the columns) and the
# user's call.
with_reasons <- function(expr, call, names) {
  withCallingHandlers(expr, veltadex_error = function(e) {
    reason <- if (is.null(e$reason) || !nzchar(e$reason)) conditionMessage(e) else e$reason
    message <- reason
    if (is.numeric(e$page) && !is.na(e$page)) {
      failure <- list(page = e$page, row = e$row, column = e$column,
                      name = if (!is.na(e$column)) names[[e$column]] else NA, reason = reason)
      message <- page_failure_text(failure, 1L)
    }
    stop(error_condition(setdiff(class(e), c("error", "condition")), message, call,
                         list(reason = e$reason, page = e$page, column = e$column, row = e$row)))
  })
}
