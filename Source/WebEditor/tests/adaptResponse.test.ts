import { describe, expect, it } from "vitest";
import { adaptResponse } from "@/api/Api";
import { ApiError } from "@/api/ApiError";

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

describe("adaptResponse", () => {
  it.each([
    { status: 200, body: { gainDb: -3.5, minimumGainDb: -12, maximumGainDb: 12 } },
    { status: 201, body: { isBypassChangeEnabled: true, isBypassed: false, loadedFilterFile: "room.cfg" } },
    { status: 200, body: { loadedFilterFile: null } },
  ])("returns the JSON body of a $status answer", async ({ status, body }) => {
    await expect(adaptResponse(json(status, body))).resolves.toEqual(body);
  });

  it.each([
    {
      name: "a JSON error keeps its status and every member",
      response: json(400, { message: "cannot select a filterbank without loaded filter file(s)", selectedFilterbankIndex: 1, statusCode: 400 }),
      status: 400,
      message: "cannot select a filterbank without loaded filter file(s)",
      body: { message: "cannot select a filterbank without loaded filter file(s)", selectedFilterbankIndex: 1, statusCode: 400 },
    },
    {
      name: "a 404 without a body",
      response: new Response("", { status: 404 }),
      status: 404,
      message: "HTTP 404",
      body: {},
    },
    {
      name: "a 413 with a body that is not JSON",
      response: new Response("<html>Payload Too Large</html>", { status: 413, headers: { "Content-Type": "text/html" } }),
      status: 413,
      message: "HTTP 413",
      body: {},
    },
    {
      name: "a JSON error body that is not an object",
      response: json(500, ["not", "an", "object"]),
      status: 500,
      message: "HTTP 500",
      body: {},
    },
    {
      name: "a JSON error object without a message",
      response: json(503, { retry: true }),
      status: 503,
      message: "HTTP 503",
      body: { retry: true },
    },
  ])("throws an ApiError for $name", async ({ response, status, message, body }) => {
    const error = await adaptResponse(response).then(
      () => expect.fail("resolved"),
      (thrown: unknown) => thrown,
    );
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, message, body });
  });

  it("reads typed members of an error body", () => {
    const error = new ApiError(400, { gainDb: 1.5, isBypassed: true, masterTrim: "loud" });
    expect(error.numberMember("gainDb")).toBe(1.5);
    expect(error.booleanMember("isBypassed")).toBe(true);
    expect(error.numberMember("masterTrim")).toBeUndefined();
    expect(error.booleanMember("missing")).toBeUndefined();
  });
});
