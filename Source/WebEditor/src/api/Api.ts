import { ApiError, UnreachableError } from "./ApiError";
import { Reachability } from "./Reachability";
import { RequestQueue } from "./RequestQueue";
import type {
  AudioParameters,
  AudioSettings,
  Gain,
  GainInfo,
  IsStandaloneApp,
  LoadedFilter,
  LoadedFilterWithBypass,
  SelectedFilterbank,
  SettableAudioParameters,
  SettableAudioSettings,
} from "./types";
import { allowedExtensions, isValidFilterFile } from "@/lib/filterFiles";

/** A 2xx answer's JSON body; any other answer becomes an ApiError. An error body that is
    not a JSON object (a 404 or a 413 without one) still gives a readable "HTTP <status>". */
export async function adaptResponse<T>(response: Response): Promise<T> {
  if (response.ok) return (await response.json()) as T;

  const text = await response.text();
  let body: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed))
      body = parsed as Record<string, unknown>;
  } catch {
    // Not JSON: the status alone says what went wrong.
  }
  throw new ApiError(response.status, body);
}

/** Members that are null or missing are left out of the request. */
export function removeNullEntries<T extends object>(value: T): Partial<T> {
  return Object.fromEntries(
    Object.entries(value).filter(([, member]) => member !== null && member !== undefined),
  ) as Partial<T>;
}

export const invalidFileMessage =
  "Invalid file: impulse response can only be one of the following types: " + allowedExtensions.join(",");

export interface Api {
  /** Whether the plug-in answered the last request. */
  readonly reachability: Reachability;
  getIsStandaloneApp(): Promise<IsStandaloneApp>;
  getAudioParameters(): Promise<AudioParameters>;
  /** Sends only the members given: the plug-in keeps the other as it is. */
  setAudioParameters(parameters: SettableAudioParameters): Promise<AudioParameters>;
  setSelectedFilterbank(filterId: number): Promise<SelectedFilterbank>;
  getLoadedFilter(filterId: number): Promise<LoadedFilter>;
  getFilterbankGainInfo(filterId: number): Promise<GainInfo>;
  setFilterbankGain(filterId: number, gain: Gain): Promise<GainInfo>;
  loadFilter(filterId: number, files: readonly File[]): Promise<LoadedFilterWithBypass>;
  getAudioSettings(): Promise<AudioSettings>;
  setAudioSettings(settings: SettableAudioSettings): Promise<AudioSettings>;
  setMuteAudioInput(isInputMuted: boolean): Promise<AudioSettings>;
  setAudioDeviceType(audioDeviceTypeName: string): Promise<AudioSettings>;
  stopServer(): Promise<void>;
}

/** The address the page reaches the plug-in at: the page's own origin. */
function pluginAddress(): string {
  return globalThis.location?.origin ?? "this page's server";
}

/** The client of the plug-in's REST API under basePath, on the page's own origin. Requests to
    one route go one at a time, and those made meanwhile are merged (RequestQueue); slot
    selection is one route for all slots, since every selection sets the same value. A request
    that gets no answer fails with an UnreachableError. */
export function createDefaultApi(basePath = "/api/v1", fetcher: typeof fetch = fetch): Api {
  const queue = new RequestQueue();
  const reachability = new Reachability();

  const request = <T>(path: string, init?: RequestInit) =>
    fetcher(`${basePath}/${path}`, init).then(
      (response) => {
        reachability.report(null);
        return adaptResponse<T>(response);
      },
      () => {
        const problem = new UnreachableError(pluginAddress());
        reachability.report(problem);
        throw problem;
      },
    );
  const sendJson = <T>(method: string, path: string, body: unknown) =>
    request<T>(path, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const read = <T>(path: string) => queue.enqueue(`GET ${path}`, {}, () => request<T>(path));

  return {
    reachability,
    getIsStandaloneApp: () => read("is-standalone-app"),
    getAudioParameters: () => read("audio-parameters"),
    setAudioParameters: (parameters) =>
      queue.enqueue("audio-parameters", removeNullEntries(parameters), (body) =>
        sendJson<AudioParameters>("PUT", "audio-parameters", body),
      ),
    setSelectedFilterbank: (filterId) =>
      queue.enqueue("filter/select", { filterId }, (body) =>
        request<SelectedFilterbank>(`filter/${body.filterId}/select`, { method: "PUT" }),
      ),
    getLoadedFilter: (filterId) => read(`filter/${filterId}/files`),
    getFilterbankGainInfo: (filterId) => read(`filter/${filterId}/gain`),
    setFilterbankGain: (filterId, gain) =>
      queue.enqueue(`filter/${filterId}/gain`, { gainDb: gain.gainDb }, (body) =>
        sendJson<GainInfo>("PUT", `filter/${filterId}/gain`, body),
      ),
    loadFilter: async (filterId, files) => {
      if (!files.every(isValidFilterFile)) throw new Error(invalidFileMessage);
      const form = new FormData();
      for (const file of files) form.append("files[]", file, file.name);
      return request(`filter/${filterId}/files`, { method: "POST", body: form });
    },
    getAudioSettings: () => read("audio-settings"),
    setAudioSettings: (settings) =>
      queue.enqueue("audio-settings", removeNullEntries(settings), (body) =>
        sendJson<AudioSettings>("PATCH", "audio-settings", body),
      ),
    setMuteAudioInput: (isInputMuted) =>
      queue.enqueue("audio-settings", { isInputMuted }, (body) => sendJson<AudioSettings>("PATCH", "audio-settings", body)),
    setAudioDeviceType: (audioDeviceTypeName) =>
      queue.enqueue("audio-device-type", { audioDeviceTypeName }, (body) =>
        sendJson<AudioSettings>("PUT", "audio-device-type", body),
      ),
    stopServer: async () => {
      await fetcher(`${basePath}/stop`, { method: "POST" });
    },
  };
}
