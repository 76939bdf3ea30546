/** Sends writes in order: a write waits until the previous one with the same key has been
    answered (or has failed). Requests sent at once travel on parallel connections and can
    overtake each other, which would leave the plug-in holding an older value than the page
    shows. Every write is still sent; none is dropped or merged. */
export class WriteQueue {
  private readonly tails = new Map<string, Promise<unknown>>();

  enqueue<T>(key: string, write: () => Promise<T>): Promise<T> {
    const previous = this.tails.get(key) ?? Promise.resolve();
    const result = previous.then(write, write);
    const tail = result.then(
      () => undefined,
      () => undefined,
    );
    this.tails.set(key, tail);
    // Forget a finished queue so the map only holds keys with writes in flight.
    void tail.then(() => {
      if (this.tails.get(key) === tail) this.tails.delete(key);
    });
    return result;
  }
}
