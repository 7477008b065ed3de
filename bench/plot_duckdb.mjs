// The plot benchmark's contender: DuckDB's CSV reader doing plot's work on
// the same recording, each source's lowest and highest value in each of
// 1,600 columns of time between the recording's first and last row (given
// to it, as plot reads them from the file's ends), on the same threads.
// For benchmarks only: bench/plot_bench.sh installs @duckdb/node-api into
// build/duckdb and runs this with PLOT_BENCH_DUCKDB=1.
//   node plot_duckdb.mjs FILE THREADS  ->  "SECONDS PEAK_MB"
import { DuckDBInstance } from '@duckdb/node-api';
import { openSync, readSync, fstatSync, closeSync } from 'node:fs';

const [file, threads] = process.argv.slice(2);
const fd = openSync(file, 'r');
const size = fstatSync(fd).size;
const read = (at, n) => {
  const b = Buffer.alloc(n);
  return b.subarray(0, readSync(fd, b, 0, n, at)).toString('latin1');
};
const rows = read(0, 1 << 16).split('\n').filter((l) => /^\d{4}-/.test(l));
const tail = read(Math.max(0, size - (1 << 16)), 1 << 16).split('\n').filter((l) => /^\d{4}-/.test(l));
closeSync(fd);
const from = Date.parse(rows[0].split(',')[0]), to = Date.parse(tail[tail.length - 1].split(',')[0]);

const start = process.hrtime.bigint();
const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const db = await instance.connect();
const result = await db.runAndReadAll(`
  SELECT count(*) AS columns FROM (
    SELECT floor((epoch_ms("time") - ${from}) / ${to - from} * 1599 + 0.5) AS px,
           min(COLUMNS(* EXCLUDE ("time"))), max(COLUMNS(* EXCLUDE ("time")))
    FROM read_csv('${file.replace(/'/g, "''")}', comment = '#', header = true)
    GROUP BY px)`);
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
if (Number(result.getRows()[0][0]) < 1000) {
  console.error('plot_duckdb: fewer pixel columns than a chart has');
  process.exit(1);
}
console.log(`${seconds.toFixed(3)} ${(process.resourceUsage().maxRSS / 1024).toFixed(1)}`);
