// DuckDB's JSON reader on a case's page files, every column declared,
// written to one uncompressed Parquet file: the peer of the reader that
// writes its rows into an Arrow IPC file (bench/arrow_file.R).
//
//   node to_parquet.mjs DIR COLUMNS THREADS REPS OUT
//
// As read_json.mjs: one untimed warm-up run, then REPS timed runs inside
// this process. Prints one JSON object: DuckDB's version, the thread count,
// each run's wall clock and CPU seconds (user + system, every thread), the
// rows read back from the file and its size in bytes.
import { readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { DuckDBInstance } from "@duckdb/node-api";

const [dir, columnsJson, threadsArg, repsArg, out] = process.argv.slice(2);
if (!dir || !columnsJson || !threadsArg || !out) {
  console.error("usage: node to_parquet.mjs DIR COLUMNS THREADS REPS OUT");
  process.exit(2);
}
const threads = Number.parseInt(threadsArg, 10);
const reps = Number.parseInt(repsArg ?? "3", 10);
const columns = JSON.parse(columnsJson);

const literal = (s) => `'${String(s).replaceAll("'", "''")}'`;
const files = readdirSync(dir)
  .filter((f) => /^page.*\.json$/.test(f))
  .sort()
  .map((f) => literal(resolve(join(dir, f))));
const declared = Object.entries(columns)
  .map(([name, type]) => `${literal(name)}: ${literal(type)}`)
  .join(", ");
const copy = `COPY (SELECT * FROM read_json([${files.join(", ")}], format = 'array', ` +
  `columns = {${declared}})) TO ${literal(out)} (FORMAT parquet, COMPRESSION uncompressed)`;

const instance = await DuckDBInstance.create(":memory:");
const connection = await instance.connect();
await connection.run(`SET threads = ${threads}`);

const seconds = [];
const cpuSeconds = [];
for (let i = 0; i <= reps; i++) {
  const c0 = process.cpuUsage();
  const t0 = performance.now();
  await connection.run(copy);
  const t = (performance.now() - t0) / 1e3;
  const c = process.cpuUsage(c0);
  if (i > 0) {
    seconds.push(t);
    cpuSeconds.push((c.user + c.system) / 1e6);
  }
}
const rows = await connection.runAndReadAll(`SELECT count(*) FROM read_parquet(${literal(out)})`);
const setting = await connection.runAndReadAll("SELECT current_setting('threads'), version()");
console.log(JSON.stringify({
  version: String(setting.getRows()[0][1]),
  threads: Number(setting.getRows()[0][0]),
  rows: Number(rows.getRows()[0][0]),
  bytes: statSync(out).size,
  seconds,
  cpu_seconds: cpuSeconds,
}));
connection.closeSync();
instance.closeSync();
