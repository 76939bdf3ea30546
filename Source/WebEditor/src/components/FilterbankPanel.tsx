import { Upload } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { ApiError, refusalMessage } from "@/api/ApiError";
import { useApi, useFreshness } from "@/api/ApiContext";
import { fields, type Mark } from "@/api/Freshness";
import type { GainInfo } from "@/api/types";
import { chooseFiles } from "@/lib/filterFiles";
import { formatDb } from "@/lib/utils";
import type { AudioValues } from "./ConvolverControl";
import FileInput from "./FileInput";
import { Alert } from "./ui/alert";
import { Button } from "./ui/button";
import { Card, CardContent } from "./ui/card";
import { Label } from "./ui/label";
import { RadioGroupItem } from "./ui/radio-group";
import { Slider } from "./ui/slider";
import { toast } from "sonner";
import { useDoubleClickReset } from "./useDoubleClickReset";

interface Props {
  filterId: number;
  sampleRate: number;
  /** Changes whenever the convolver control is drawn: the slot is read again then. */
  convolverDrawn: object;
  /** The bypass state after a successful upload, answered to an upload begun at mark. */
  onFilterLoaded: (values: AudioValues, mark: Mark) => void;
}

/** One slot's card: its radio button, upload, loaded file and gain. */
export default function FilterbankPanel({ filterId, sampleRate, convolverDrawn, onFilterLoaded }: Props) {
  const api = useApi();
  const freshness = useFreshness();
  const gainField = fields.gain(filterId);
  const fileField = fields.loadedFilter(filterId);
  const [gainValue, setGainValue] = useState(0.0);
  // The gain the plug-in was last known to hold: shown again when a write of the gain fails
  // without saying the gain in force.
  const knownGain = useRef(0.0);
  const [minimumGainDb, setMinimumGainDb] = useState(-12.0);
  const [maximumGainDb, setMaximumGainDb] = useState(12.0);
  const [selectedFiles, setSelectedFiles] = useState<File[]>([]);
  const [missingFileNames, setMissingFileNames] = useState<string[]>([]);
  const [uploadDisabled, setUploadDisabled] = useState(true);
  const [loadedFilterValue, setLoadedFilterValue] = useState<string | null>(null);
  const [isUploading, setIsUploading] = useState(false);
  const [fileInputKey, setFileInputKey] = useState(0);
  const [alertMessage, setAlertMessage] = useState<string | null>(null);
  // A new count reads the slot again: after a refused gain whose answer does not say the gain.
  const [rereads, setRereads] = useState(0);
  const choice = useRef(0);

  /** Shows the gain an answer to a request sent at mark carries, unless a newer one has been
      written since; own: the answer to the write begun at mark. */
  const adoptGain = (gain: Partial<GainInfo>, mark: Mark, own: boolean) => {
    const current = own ? freshness.isNewestWrite(gainField, mark) : freshness.isCurrent(gainField, mark);
    if (gain.gainDb !== undefined && current) {
      knownGain.current = gain.gainDb;
      setGainValue(gain.gainDb);
    }
    if (gain.minimumGainDb !== undefined) setMinimumGainDb(gain.minimumGainDb);
    if (gain.maximumGainDb !== undefined) setMaximumGainDb(gain.maximumGainDb);
  };

  useEffect(() => {
    let current = true;
    const mark = freshness.mark();
    (async () => {
      const files = await api.getLoadedFilter(filterId);
      if (!current) return;
      if (freshness.isCurrent(fileField, mark)) setLoadedFilterValue(files.loadedFilterFile);
      const gain = await api.getFilterbankGainInfo(filterId);
      if (current) adoptGain(gain, mark, false);
    })().catch((error: unknown) => console.error(`Cannot read filterbank ${filterId + 1}:`, error));
    return () => {
      current = false;
    };
  }, [api, freshness, filterId, fileField, sampleRate, convolverDrawn, rereads]);

  const sendGain = (gainDb: number) => {
    setGainValue(gainDb);
    const mark = freshness.beginWrite(gainField);
    api.setFilterbankGain(filterId, { gainDb }).then(
      (answer) => {
        freshness.endWrite(gainField);
        adoptGain(answer, mark, true);
      },
      (error: unknown) => {
        freshness.endWrite(gainField);
        const answered = error instanceof ApiError ? error.numberMember("gainDb") : undefined;
        // Without the gain in force in the answer, the page shows the gain last known and
        // reads the slot again.
        adoptGain({ gainDb: answered ?? knownGain.current }, mark, true);
        if (answered === undefined && freshness.isNewestWrite(gainField, mark)) setRereads((count) => count + 1);
        const message = refusalMessage(error);
        if (message !== null) setAlertMessage(message);
      },
    );
  };
  const gainGesture = useDoubleClickReset(sendGain, () => sendGain(0.0));

  const onFilesChosen = async (files: File[]) => {
    // Reading a ".cfg" takes a moment; only the latest choice may land.
    const thisChoice = ++choice.current;
    const chosen = await chooseFiles(files);
    if (thisChoice !== choice.current) return;
    setSelectedFiles(chosen.selectedFiles);
    setMissingFileNames(chosen.missingFileNames);
    setUploadDisabled(chosen.uploadDisabled);
    for (const message of chosen.toasts) toast(message);
  };

  const upload = (event: FormEvent) => {
    event.preventDefault();
    if (selectedFiles.length === 0 || uploadDisabled || isUploading) return;
    setIsUploading(true);
    // An upload changes the slot's file and may lock or free bypass.
    const written = [fileField, fields.isBypassChangeEnabled];
    const mark = freshness.beginWrite(...written);
    api
      .loadFilter(filterId, selectedFiles)
      .then(
        (answer) => {
          freshness.endWrite(...written);
          if (freshness.isNewestWrite(fileField, mark)) setLoadedFilterValue(answer.loadedFilterFile);
          setSelectedFiles([]);
          setMissingFileNames([]);
          setUploadDisabled(true);
          setFileInputKey((key) => key + 1);
          setAlertMessage(null);
          onFilterLoaded({ isBypassed: answer.isBypassed, isBypassChangeEnabled: answer.isBypassChangeEnabled }, mark);
        },
        (error: unknown) => {
          freshness.endWrite(...written);
          setAlertMessage(refusalMessage(error));
        },
      )
      .finally(() => setIsUploading(false));
  };

  const radioId = `filterId${filterId}`;
  const isLoaded = loadedFilterValue !== null;

  return (
    <Card data-testid={`filterbank-${filterId}`}>
      <CardContent className="flex flex-col gap-3 pt-4 sm:pt-6">
        <div className="flex items-center gap-3">
          <RadioGroupItem value={String(filterId)} id={radioId} disabled={!isLoaded} />
          <Label htmlFor={radioId} className="text-base">
            Filterbank {filterId + 1}
          </Label>
        </div>

        <form onSubmit={upload} className="flex flex-col gap-2">
          <FileInput key={fileInputKey} label={`Filter files for filterbank ${filterId + 1}`} onFilesChosen={onFilesChosen} />
          <Button type="submit" size="sm" className="w-full" disabled={uploadDisabled || isUploading}>
            <Upload className="h-4 w-4" aria-hidden />
            Upload
          </Button>
        </form>

        {(selectedFiles.length > 0 || missingFileNames.length > 0) && (
          <ul className="flex flex-col gap-1 text-sm">
            {selectedFiles.map((file, index) => (
              <li key={`selected-${index}`} className="break-all text-green-700">
                Selected: {file.name}
              </li>
            ))}
            {missingFileNames.map((name) => (
              <li key={`missing-${name}`} className="break-all text-red-600">
                Missing: {name}; Please, select missing file
              </li>
            ))}
          </ul>
        )}

        <p className="truncate text-sm text-muted-foreground max-w-[200px] sm:max-w-[400px]" title={loadedFilterValue ?? undefined}>
          {isLoaded ? `Loaded file: ${loadedFilterValue}` : "No file loaded"}
        </p>

        {/* A disabled slider gets no events: the double click is taken by the area around it. */}
        <div data-testid={`gain-area-${filterId}`} className="flex flex-col gap-1" {...gainGesture.area}>
          <Slider
            min={minimumGainDb}
            max={maximumGainDb}
            step={0.01}
            value={[gainValue]}
            disabled={!isLoaded}
            thumbLabel={`Filterbank ${filterId + 1} gain`}
            {...gainGesture.slider}
          />
          <span className="text-sm">--dB: {formatDb(gainValue)}</span>
        </div>

        {alertMessage !== null && <Alert message={alertMessage} onDismiss={() => setAlertMessage(null)} />}
      </CardContent>
    </Card>
  );
}

