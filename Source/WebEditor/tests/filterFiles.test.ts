import { describe, expect, it } from "vitest";
import {
  CfgFileParser,
  chooseFiles,
  getFilename,
  isValidFilterFile,
  leftOutToast,
  linesFrom,
  missingImpulsesToast,
  onlyOneFileToast,
  type ChosenFile,
} from "@/lib/filterFiles";

describe("isValidFilterFile", () => {
  it.each([
    ["room.wav", true],
    ["bundle.zip", true],
    ["room_48.cfg", true],
    ["my.room.v2.wav", true],
    ["IR.WAV", false],
    ["room.Cfg", false],
    ["notes.txt", false],
    ["wav", true], // no ".": the whole name is the extension
    ["cfg.", false],
    ["room.wav.bak", false],
    [".wav", true],
  ])("%s: %s", (name, valid) => {
    expect(isValidFilterFile({ name })).toBe(valid);
  });
});

describe("linesFrom", () => {
  it.each([
    ["a\nb", ["a", "b"]],
    ["a\r\nb\r\n", ["a", "b", ""]],
    ["a\r\n\r\nb", ["a", "", "b"]],
    ["a\rb", ["a\rb"]], // a lone carriage return does not end a line
    ["", [""]],
  ])("%j", (text, lines) => {
    expect(linesFrom(text)).toEqual(lines);
  });
});

describe("getFilename", () => {
  it.each([
    ["left.wav", "left.wav"],
    ["irs/left.wav", "left.wav"],
    ["/home/me/irs/left.wav", "left.wav"],
    ["C:\\irs\\left.wav", "left.wav"],
    ["irs\\48k/left.wav", "left.wav"],
    ["irs/48k\\left.wav", "left.wav"],
    ["irs/", ""],
  ])("%s", (path, name) => {
    expect(getFilename(path)).toBe(name);
  });
});

const configuration = [
  "48000 2 2",
  "0 0",
  "0 0",
  "C:\\Filters\\left.wav",
  "0",
  "0.0",
  "0.0",
  "",
  "/home/me/filters/right.wav",
  "0",
  "1.0",
  "1.0",
  "",
  "left.wav",
  "1",
  "0.5",
  "1.5",
].join("\r\n");

describe("CfgFileParser", () => {
  it("names every impulse once, by its file name, from CR-LF text", () => {
    const parser = new CfgFileParser();
    parser.addConfiguration(configuration);
    expect(parser.impulseNames).toEqual(["left.wav", "right.wav"]);
  });

  it("counts a name once across several configurations", () => {
    const parser = new CfgFileParser();
    parser.addConfiguration("1 1 1\n0\n0\nirs/a.wav\n0\n0\n0\n");
    parser.addConfiguration("1 1 1\n0\n0\nb.wav\n0\n0\n0\nirs\\a.wav\n0\n0\n0\n");
    expect(parser.impulseNames).toEqual(["a.wav", "b.wav"]);
  });

  it("takes only lines that end in .wav", () => {
    const parser = new CfgFileParser();
    parser.addConfiguration("48000 1 1\nnotes.txt\nLOUD.WAV\nspace.wav \nquiet.wav\n");
    expect(parser.impulseNames).toEqual(["quiet.wav"]);
  });
});

/** A chosen file as the browser hands it over: a name and its text. */
const file = (name: string, text = ""): ChosenFile => ({ name, text: () => Promise.resolve(text) });
const names = (files: readonly ChosenFile[]) => files.map((chosen) => chosen.name);

describe("chooseFiles", () => {
  const stereoCfg = "48000 2 2\n0 0\n0 0\nleft.wav\n0\n0\n0\n\nright.wav\n0\n1\n1\n";

  it.each([
    {
      name: "one .wav",
      chosen: [file("room.wav")],
      selected: ["room.wav"],
      missing: [],
      uploadDisabled: false,
      toasts: [],
    },
    {
      name: "one .zip",
      chosen: [file("bundle.zip")],
      selected: ["bundle.zip"],
      missing: [],
      uploadDisabled: false,
      toasts: [],
    },
    {
      name: "two .wav files: the first only, with a toast",
      chosen: [file("b.wav"), file("a.wav")],
      selected: ["b.wav"],
      missing: [],
      uploadDisabled: false,
      toasts: [onlyOneFileToast],
    },
    {
      name: "a .zip and a .wav: the first only, with a toast",
      chosen: [file("bundle.zip"), file("a.wav")],
      selected: ["bundle.zip"],
      missing: [],
      uploadDisabled: false,
      toasts: [onlyOneFileToast],
    },
    {
      name: "files with other extensions only: a toast names them",
      chosen: [file("IR.WAV"), file("notes.txt")],
      selected: [],
      missing: [],
      uploadDisabled: true,
      toasts: [leftOutToast(["IR.WAV", "notes.txt"])],
    },
    {
      name: "an upper-case file among two .wav files: both toasts",
      chosen: [file("IR.WAV"), file("b.wav"), file("a.wav")],
      selected: ["b.wav"],
      missing: [],
      uploadDisabled: false,
      toasts: [leftOutToast(["IR.WAV"]), onlyOneFileToast],
    },
    {
      name: "nothing",
      chosen: [],
      selected: [],
      missing: [],
      uploadDisabled: true,
      toasts: [],
    },
    {
      name: "a .cfg with both its impulses, in the chosen order",
      chosen: [file("right.wav"), file("room_48.cfg", stereoCfg), file("left.wav")],
      selected: ["right.wav", "room_48.cfg", "left.wav"],
      missing: [],
      uploadDisabled: false,
      toasts: [],
    },
    {
      name: "a .cfg missing one impulse",
      chosen: [file("room_48.cfg", stereoCfg), file("left.wav")],
      selected: ["room_48.cfg", "left.wav"],
      missing: ["right.wav"],
      uploadDisabled: true,
      toasts: [missingImpulsesToast],
    },
    {
      name: "a .cfg drops the .wav and .zip files it does not name",
      chosen: [file("room_48.cfg", stereoCfg), file("left.wav"), file("right.wav"), file("other.wav"), file("b.zip")],
      selected: ["room_48.cfg", "left.wav", "right.wav"],
      missing: [],
      uploadDisabled: false,
      toasts: [],
    },
    {
      name: "two .cfg files naming the same impulses",
      chosen: [file("room_44.cfg", stereoCfg), file("room_48.cfg", stereoCfg.replace(/\n/g, "\r\n")), file("left.wav")],
      selected: ["room_44.cfg", "room_48.cfg", "left.wav"],
      missing: ["right.wav"],
      uploadDisabled: true,
      toasts: [missingImpulsesToast],
    },
    {
      name: "a .cfg beside an upper-case impulse name",
      chosen: [file("room_48.cfg", stereoCfg), file("LEFT.wav"), file("right.wav")],
      selected: ["room_48.cfg", "right.wav"],
      missing: ["left.wav"],
      uploadDisabled: true,
      toasts: [missingImpulsesToast],
    },
    {
      name: "a .cfg beside an upper-case impulse extension",
      chosen: [file("room_48.cfg", stereoCfg), file("left.WAV"), file("right.wav")],
      selected: ["room_48.cfg", "right.wav"],
      missing: ["left.wav"],
      uploadDisabled: true,
      toasts: [leftOutToast(["left.WAV"]), missingImpulsesToast],
    },
  ])("$name", async ({ chosen, selected, missing, uploadDisabled, toasts }) => {
    const choice = await chooseFiles(chosen);
    expect(names(choice.selectedFiles)).toEqual(selected);
    expect(choice.missingFileNames).toEqual(missing);
    expect(choice.uploadDisabled).toBe(uploadDisabled);
    expect(choice.toasts).toEqual(toasts);
  });

  it("hands back the chosen file objects themselves", async () => {
    const chosen = [file("room.wav")];
    expect((await chooseFiles(chosen)).selectedFiles[0]).toBe(chosen[0]);
  });
});
