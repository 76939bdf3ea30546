/** Sends the requests of one route one at a time: a request waits until the one in flight has
    been answered (or has failed). Writes sent at once travel on parallel connections and can
    overtake each other, which would leave the plug-in holding an older value than the page
    shows.

    Requests that arrive while one is in flight are merged into one waiting request: each member
    of the body takes its newest value, and that one request is sent when the route is free. The
    values in between are never sent, so the plug-in follows a drag within one write's time of
    its end instead of working through every step (each write waits for the plug-in's audio).
    Reads are merged the same way: a page that reads again on every step of a drag would
    otherwise queue hundreds of reads in the browser, ahead of its writes. Every caller whose
    request was merged gets the answer of the one request sent after it asked. */
export class RequestQueue {
  private readonly routes = new Map<string, Route>();

  enqueue<B extends object, T>(key: string, body: B, send: (body: B) => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const waiter: Waiter = { resolve: resolve as (value: unknown) => void, reject };
      const route = this.routes.get(key);
      if (route === undefined) {
        this.start(key, { body, send: send as Send, waiters: [waiter] });
        return;
      }
      if (route.waiting === undefined) {
        route.waiting = { body, send: send as Send, waiters: [waiter] };
      } else {
        route.waiting.body = { ...route.waiting.body, ...body };
        route.waiting.send = send as Send;
        route.waiting.waiters.push(waiter);
      }
    });
  }

  private start(key: string, write: Write): void {
    const route: Route = {};
    this.routes.set(key, route);
    const settled = (settle: (waiter: Waiter) => void) => {
      for (const waiter of write.waiters) settle(waiter);
      const next = route.waiting;
      if (next === undefined) this.routes.delete(key);
      else this.start(key, next);
    };
    // A send that throws before it has a promise fails like one that rejects.
    Promise.resolve()
      .then(() => write.send(write.body))
      .then(
        (answer) => settled((waiter) => waiter.resolve(answer)),
        (error: unknown) => settled((waiter) => waiter.reject(error)),
      );
  }
}

type Send = (body: object) => Promise<unknown>;

interface Waiter {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

interface Write {
  body: object;
  send: Send;
  waiters: Waiter[];
}

/** A route with a request in flight, and the merged request that waits for it, if any. */
interface Route {
  waiting?: Write;
}
