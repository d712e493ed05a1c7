// Waiting for a condition: `check` is run whenever `source` reports news
// (source.listeners is a Set of callbacks) and, with pollMs, on a timer too.
// Resolves with the first value that is not undefined; rejects on timeout
// naming what was awaited, or with whatever `check` throws.
export function until(source, check, timeout, what, pollMs = 0) {
  return new Promise((resolve, reject) => {
    let timer;
    let poller;
    const finish = (fn, value) => {
      clearTimeout(timer);
      clearInterval(poller);
      source?.listeners.delete(run);
      fn(value);
    };
    function run() {
      let value;
      try {
        value = check();
      } catch (error) {
        finish(reject, error);
        return;
      }
      if (value !== undefined) finish(resolve, value);
    }
    timer = setTimeout(() => finish(reject, new Error(`timed out after ${timeout} ms waiting for ${what}`)), timeout);
    if (pollMs) poller = setInterval(run, pollMs);
    source?.listeners.add(run);
    run();
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls an arbitrary condition (files, /proc) until it holds.
export function poll(check, timeout, what, pollMs = 20) {
  return until(null, check, timeout, what, pollMs);
}
