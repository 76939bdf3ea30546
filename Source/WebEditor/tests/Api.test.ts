import { File } from "node:buffer";
import { describe, expect, it } from "vitest";
import { createDefaultApi, invalidFileMessage, removeNullEntries } from "@/api/Api";
import { WriteQueue } from "@/api/WriteQueue";

interface Sent {
  url: string;
  method: string;
  contentType: string | null;
  body: unknown;
}

/** A fetch that records each request and answers it when the test says so. */
function fakeServer() {
  const sent: Sent[] = [];
  const pending: Array<(response: Response) => void> = [];
  const fetcher = async (input: RequestInfo | URL, init?: RequestInit) => {
    const headers = new Headers(init?.headers);
    sent.push({
      url: String(input),
      method: init?.method ?? "GET",
      contentType: headers.get("Content-Type"),
      body: init?.body,
    });
    return new Promise<Response>((resolve) => pending.push(resolve));
  };
  const answer = (body: unknown, status = 200) =>
    pending.shift()!(new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } }));
  return { sent, answer, fetcher: fetcher as typeof fetch };
}

/** Lets every promise that can settle do so. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const asBrowserFile = (name: string) => new File(["data"], name) as unknown as globalThis.File;

describe("createDefaultApi", () => {
  it.each([
    { call: "getIsStandaloneApp", run: (api) => api.getIsStandaloneApp(), method: "GET", path: "is-standalone-app", body: undefined },
    { call: "getAudioParameters", run: (api) => api.getAudioParameters(), method: "GET", path: "audio-parameters", body: undefined },
    {
      call: "setAudioParameters",
      run: (api) => api.setAudioParameters({ isBypassed: true, masterTrim: -3.25 }),
      method: "PUT",
      path: "audio-parameters",
      body: { isBypassed: true, masterTrim: -3.25 },
    },
    { call: "setSelectedFilterbank", run: (api) => api.setSelectedFilterbank(4), method: "PUT", path: "filter/4/select", body: undefined },
    { call: "getLoadedFilter", run: (api) => api.getLoadedFilter(2), method: "GET", path: "filter/2/files", body: undefined },
    { call: "getFilterbankGainInfo", run: (api) => api.getFilterbankGainInfo(5), method: "GET", path: "filter/5/gain", body: undefined },
    {
      call: "setFilterbankGain",
      run: (api) => api.setFilterbankGain(1, { gainDb: 0 }),
      method: "PUT",
      path: "filter/1/gain",
      body: { gainDb: 0 },
    },
    { call: "getAudioSettings", run: (api) => api.getAudioSettings(), method: "GET", path: "audio-settings", body: undefined },
    {
      call: "setAudioSettings",
      run: (api) => api.setAudioSettings({ inputDeviceName: null, outputDeviceName: "Out", sampleRate: 48000, bufferSize: 256 }),
      method: "PATCH",
      path: "audio-settings",
      body: { outputDeviceName: "Out", sampleRate: 48000, bufferSize: 256 },
    },
    {
      call: "setMuteAudioInput",
      run: (api) => api.setMuteAudioInput(true),
      method: "PATCH",
      path: "audio-settings",
      body: { isInputMuted: true },
    },
    {
      call: "setAudioDeviceType",
      run: (api) => api.setAudioDeviceType("ALSA"),
      method: "PUT",
      path: "audio-device-type",
      body: { audioDeviceTypeName: "ALSA" },
    },
  ] satisfies Array<{ call: string; run: (api: ReturnType<typeof createDefaultApi>) => Promise<unknown>; method: string; path: string; body: unknown }>)(
    "$call sends $method $path",
    async ({ run, method, path, body }) => {
      const server = fakeServer();
      const api = createDefaultApi("/api/v1", server.fetcher);
      const result = run(api);
      await settle();
      expect(server.sent).toHaveLength(1);
      const [request] = server.sent;
      expect(request.url).toBe(`/api/v1/${path}`);
      expect(request.method).toBe(method);
      if (body === undefined) {
        expect(request.body).toBeUndefined();
      } else {
        expect(request.contentType).toBe("application/json");
        expect(JSON.parse(request.body as string)).toEqual(body);
      }
      server.answer({ answered: true });
      await expect(result).resolves.toEqual({ answered: true });
    },
  );

  it("uploads every file as a part named files[], in the chosen order", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    const result = api.loadFilter(3, [asBrowserFile("room_48.cfg"), asBrowserFile("left.wav"), asBrowserFile("right.wav")]);
    await settle();
    const [request] = server.sent;
    expect(request.url).toBe("/api/v1/filter/3/files");
    expect(request.method).toBe("POST");
    const form = request.body as FormData;
    expect(form.getAll("files[]").map((part) => (part as globalThis.File).name)).toEqual(["room_48.cfg", "left.wav", "right.wav"]);
    server.answer({ isBypassChangeEnabled: true, isBypassed: false, loadedFilterFile: "room_48.cfg" }, 201);
    await expect(result).resolves.toMatchObject({ loadedFilterFile: "room_48.cfg" });
  });

  it("refuses an invalid file without sending anything", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    await expect(api.loadFilter(0, [asBrowserFile("left.wav"), asBrowserFile("IR.WAV")])).rejects.toThrow(invalidFileMessage);
    expect(invalidFileMessage).toBe("Invalid file: impulse response can only be one of the following types: wav,zip,cfg");
    expect(server.sent).toHaveLength(0);
  });

  it("sends the stop request without reading its answer", async () => {
    const sent: string[] = [];
    const api = createDefaultApi("/api/v1", (async (input: RequestInfo | URL, init?: RequestInit) => {
      sent.push(`${init?.method} ${String(input)}`);
      return new Response("not JSON", { status: 200 });
    }) as typeof fetch);
    await expect(api.stopServer()).resolves.toBeUndefined();
    expect(sent).toEqual(["POST /api/v1/stop"]);
  });

  it("sends a write only after the previous write to its route was answered", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    const first = api.setAudioParameters({ isBypassed: false, masterTrim: 1 });
    const second = api.setAudioParameters({ isBypassed: false, masterTrim: 2 });
    const third = api.setAudioParameters({ isBypassed: false, masterTrim: 3 });
    await settle();
    expect(server.sent.map((request) => JSON.parse(request.body as string).masterTrim)).toEqual([1]);

    server.answer({ message: "refused" }, 400);
    await expect(first).rejects.toMatchObject({ status: 400, message: "refused" });
    await settle();
    expect(server.sent.map((request) => JSON.parse(request.body as string).masterTrim)).toEqual([1, 2]);

    server.answer({});
    await second;
    await settle();
    server.answer({});
    await third;
    expect(server.sent.map((request) => JSON.parse(request.body as string).masterTrim)).toEqual([1, 2, 3]);
  });

  it("queues selections of any slot together, and other routes apart", async () => {
    const server = fakeServer();
    const api = createDefaultApi("/api/v1", server.fetcher);
    void api.setSelectedFilterbank(1);
    void api.setSelectedFilterbank(2);
    void api.setFilterbankGain(0, { gainDb: 1 });
    void api.setFilterbankGain(1, { gainDb: 1 });
    void api.getAudioParameters();
    await settle();
    expect(server.sent.map((request) => `${request.method} ${request.url}`).sort()).toEqual([
      "GET /api/v1/audio-parameters",
      "PUT /api/v1/filter/0/gain",
      "PUT /api/v1/filter/1/gain",
      "PUT /api/v1/filter/1/select",
    ]);
  });
});

describe("WriteQueue", () => {
  it("runs a key's writes one after another, even when one fails", async () => {
    const queue = new WriteQueue();
    const order: string[] = [];
    const results = await Promise.allSettled([
      queue.enqueue("a", async () => {
        await settle();
        order.push("a1");
        throw new Error("a1 failed");
      }),
      queue.enqueue("a", async () => {
        order.push("a2");
        return "a2";
      }),
      queue.enqueue("b", async () => {
        order.push("b1");
        return "b1";
      }),
    ]);
    expect(order).toEqual(["b1", "a1", "a2"]);
    expect(results.map((result) => result.status)).toEqual(["rejected", "fulfilled", "fulfilled"]);
  });
});

describe("removeNullEntries", () => {
  it("leaves out null and missing members only", () => {
    expect(removeNullEntries({ a: null, b: 0, c: "", d: false, e: undefined, f: "x" })).toEqual({ b: 0, c: "", d: false, f: "x" });
  });
});
