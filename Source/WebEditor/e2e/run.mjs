// Runs the browser tests: starts the plug-in host program, waits until its instance serves the
// page on port 8080, runs the Vitest browser suite against it in headless Chromium, then ends
// the host. The host plays 1024-sample blocks, as many hosts do: the longer a block, the longer
// each web write waits for the audio. The tests act as the host through its control port.
//
//     node e2e/run.mjs --host <PageTestHost> --screenshots <folder>
//
// Exits 77 (reported as skipped by CTest) when Chromium is not installed, saying so.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const skipped = 77;
const pageRoot = fileURLToPath(new URL("..", import.meta.url));

function argument(name) {
  const index = process.argv.indexOf(name);
  if (index < 0 || index + 1 >= process.argv.length) {
    console.error(`usage: node e2e/run.mjs --host <PageTestHost> --screenshots <folder> (missing ${name})`);
    process.exit(2);
  }
  return process.argv[index + 1];
}

const hostProgram = argument("--host");
const screenshots = argument("--screenshots");
const chromium = process.env.ZAVO_CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(chromium)) {
  console.log(`SKIPPED: Chromium not found at ${chromium} (install Debian's chromium, or set ZAVO_CHROMIUM)`);
  process.exit(skipped);
}
mkdirSync(screenshots, { recursive: true });

const baseUrl = "http://127.0.0.1:8080";
const blockSize = "1024";

/** Starts the host; resolves with its control address once it says it serves, rejects when it
    exits first. */
function startHost() {
  const host = spawn(hostProgram, ["--block-size", blockSize], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => host.on("exit", (code, signal) => resolve({ code, signal })));
  let control = "";
  const serving = new Promise((resolve, reject) => {
    host.on("error", reject);
    createInterface({ input: host.stdout }).on("line", (line) => {
      if (line.startsWith("control ")) control = `http://127.0.0.1:${line.slice("control ".length)}`;
      else if (line === "serving") resolve(control);
      else console.log(`[host] ${line}`);
    });
    exited.then(({ code, signal }) => reject(new Error(`the host program ended early (${signal ?? code})`)));
  });
  return { host, exited, serving };
}

/** Polls the instance until it answers, within 15 s. */
async function waitForServer() {
  const deadline = Date.now() + 15_000;
  for (;;) {
    try {
      const answer = await fetch(`${baseUrl}/api/v1/is-standalone-app`);
      if (answer.ok) return;
    } catch {
      // Not listening yet.
    }
    if (Date.now() > deadline) throw new Error(`nothing answers at ${baseUrl}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function runSuite(hostControl) {
  const vitest = fileURLToPath(new URL("../node_modules/vitest/vitest.mjs", import.meta.url));
  const suite = spawn(process.execPath, [vitest, "run", "--config", "vitest.e2e.config.ts"], {
    cwd: pageRoot,
    stdio: "inherit",
    env: {
      ...process.env,
      ZAVO_BASE_URL: baseUrl,
      ZAVO_HOST_CONTROL: hostControl,
      ZAVO_SCREENSHOTS: screenshots,
      ZAVO_CHROMIUM: chromium,
    },
  });
  return new Promise((resolve) => suite.on("exit", (code) => resolve(code ?? 1)));
}

const { host, exited, serving } = startHost();
let result = 1;
try {
  const hostControl = await serving;
  await waitForServer();
  result = await runSuite(hostControl);
} catch (error) {
  console.error(`Browser tests not run: ${error.message}`);
} finally {
  // The host ends when its input ends; a host that hangs is killed after 10 s.
  host.stdin.end();
  const killer = setTimeout(() => host.kill("SIGKILL"), 10_000);
  const { code, signal } = await exited;
  clearTimeout(killer);
  if (code !== 0) {
    console.error(`The host program ended with ${signal ?? code}`);
    result ||= 1;
  }
}
process.exit(result);
