// Which of the files a user chose for a slot go to the plug-in: checked in the page, before
// anything is uploaded, so that a ".cfg" never arrives without the impulses it names.

export const allowedExtensions = ["wav", "zip", "cfg"] as const;

export const missingImpulsesToast =
  "Detected one or more .wav files referenced in the .cfg file(s) that haven't been selected. " +
  "Please, select all .wav files referenced in the .cfg file(s).";

export const onlyOneFileToast =
  "You can submit only one .zip or .wav file if you don't submit a .cfg file. Selecting the first one to send.";

/** Says which chosen files were left out: the plug-in takes only the lower-case extensions, and
    the browser's chooser lists upper-case ones too. */
export const leftOutToast = (names: readonly string[]) =>
  `Left out: ${names.join(", ")} - only files ending in lower-case .wav, .zip or .cfg can be loaded`;

/** What the checks need of a chosen file; a browser File has both. */
export interface ChosenFile {
  readonly name: string;
  text(): Promise<string>;
}

/** The text after the name's last "." (the whole name when it has none) is exactly one of the
    allowed extensions: lower case only, as the plug-in reads them. */
export function isValidFilterFile(file: { readonly name: string }): boolean {
  const extension = file.name.slice(file.name.lastIndexOf(".") + 1);
  return (allowedExtensions as readonly string[]).includes(extension);
}

/** The text's lines, a carriage return followed by a line feed counting as one line feed. */
export function linesFrom(text: string): string[] {
  return text.replace(/\r\n/g, "\n").split("\n");
}

/** The text after a path's last "/" or "\" (the whole path when it has neither). */
export function getFilename(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** Collects the impulse file names that ".cfg" texts name: every line ending in ".wav", by
    its file name; each name once, in the order first seen. */
export class CfgFileParser {
  private readonly names = new Set<string>();

  addConfiguration(text: string): void {
    for (const line of linesFrom(text)) if (line.endsWith(".wav")) this.names.add(getFilename(line));
  }

  get impulseNames(): string[] {
    return [...this.names];
  }
}

export interface FileChoice<F extends ChosenFile = ChosenFile> {
  /** The files to upload, in the order they were chosen. */
  selectedFiles: F[];
  /** Impulse names a chosen ".cfg" needs that were not chosen. */
  missingFileNames: string[];
  uploadDisabled: boolean;
  /** The toasts to show, in order. */
  toasts: string[];
}

/** The ".cfg" files among kept, with the chosen files they name; the rest is dropped. */
export async function validateCfgFiles<F extends ChosenFile>(kept: F[]): Promise<FileChoice<F>> {
  const parser = new CfgFileParser();
  const toSend = new Set<F>();
  for (const file of kept.filter((candidate) => candidate.name.endsWith(".cfg"))) {
    toSend.add(file);
    parser.addConfiguration(await file.text());
  }

  const missingFileNames: string[] = [];
  for (const name of parser.impulseNames) {
    const named = kept.filter((file) => file.name === name);
    if (named.length === 0) missingFileNames.push(name);
    for (const file of named) toSend.add(file);
  }

  const uploadDisabled = missingFileNames.length > 0;
  return {
    selectedFiles: kept.filter((file) => toSend.has(file)),
    missingFileNames,
    uploadDisabled,
    toasts: uploadDisabled ? [missingImpulsesToast] : [],
  };
}

/** The rules for the files chosen for one slot, in the order the browser gives them. */
export async function chooseFiles<F extends ChosenFile>(chosen: readonly F[]): Promise<FileChoice<F>> {
  const kept = chosen.filter(isValidFilterFile);
  const leftOut = chosen.filter((file) => !isValidFilterFile(file)).map((file) => file.name);
  const choice = await chooseAmongKept(kept);
  return leftOut.length === 0 ? choice : { ...choice, toasts: [leftOutToast(leftOut), ...choice.toasts] };
}

async function chooseAmongKept<F extends ChosenFile>(kept: F[]): Promise<FileChoice<F>> {
  if (kept.some((file) => file.name.endsWith(".cfg"))) return validateCfgFiles(kept);
  if (kept.length === 0) return { selectedFiles: [], missingFileNames: [], uploadDisabled: true, toasts: [] };
  return {
    selectedFiles: kept.slice(0, 1),
    missingFileNames: [],
    uploadDisabled: false,
    toasts: kept.length > 1 ? [onlyOneFileToast] : [],
  };
}
