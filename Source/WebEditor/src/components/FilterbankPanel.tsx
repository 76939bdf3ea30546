import { Upload } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { ApiError, messageOf } from "@/api/ApiError";
import { useApi } from "@/api/ApiContext";
import { chooseFiles } from "@/lib/filterFiles";
import { formatDb } from "@/lib/utils";
import FileInput from "./FileInput";
import { Alert } from "./ui/alert";
import { Button } from "./ui/button";
import { Card, CardContent } from "./ui/card";
import { Label } from "./ui/label";
import { RadioGroupItem } from "./ui/radio-group";
import { Slider } from "./ui/slider";
import { toast } from "sonner";

interface Props {
  filterId: number;
  sampleRate: number;
  /** Changes whenever the convolver control is drawn: the slot is read again then. */
  convolverDrawn: object;
  /** The bypass state after a successful upload. */
  onFilterLoaded: (isBypassed: boolean, isBypassChangeEnabled: boolean) => void;
}

/** One slot's card: its radio button, upload, loaded file and gain. */
export default function FilterbankPanel({ filterId, sampleRate, convolverDrawn, onFilterLoaded }: Props) {
  const api = useApi();
  const [gainValue, setGainValue] = useState(0.0);
  const [minimumGainDb, setMinimumGainDb] = useState(-12.0);
  const [maximumGainDb, setMaximumGainDb] = useState(12.0);
  const [selectedFiles, setSelectedFiles] = useState<File[]>([]);
  const [missingFileNames, setMissingFileNames] = useState<string[]>([]);
  const [uploadDisabled, setUploadDisabled] = useState(true);
  const [loadedFilterValue, setLoadedFilterValue] = useState<string | null>(null);
  const [isUploading, setIsUploading] = useState(false);
  const [fileInputKey, setFileInputKey] = useState(0);
  const [alertMessage, setAlertMessage] = useState<string | null>(null);
  const shownGain = useRef(gainValue);
  shownGain.current = gainValue;
  const choice = useRef(0);

  useEffect(() => {
    let current = true;
    (async () => {
      const files = await api.getLoadedFilter(filterId);
      if (!current) return;
      setLoadedFilterValue(files.loadedFilterFile);
      const gain = await api.getFilterbankGainInfo(filterId);
      if (!current) return;
      setGainValue(gain.gainDb);
      setMinimumGainDb(gain.minimumGainDb);
      setMaximumGainDb(gain.maximumGainDb);
    })().catch((error: unknown) => console.error(`Cannot read filterbank ${filterId + 1}:`, error));
    return () => {
      current = false;
    };
  }, [api, filterId, sampleRate, convolverDrawn]);

  const sendGain = (gainDb: number) => {
    const previous = shownGain.current;
    shownGain.current = gainDb;
    setGainValue(gainDb);
    api.setFilterbankGain(filterId, { gainDb }).catch((error: unknown) => {
      setGainValue((error instanceof ApiError ? error.numberMember("gainDb") : undefined) ?? previous);
      setAlertMessage(messageOf(error));
    });
  };

  const onFilesChosen = async (files: File[]) => {
    // Reading a ".cfg" takes a moment; only the latest choice may land.
    const thisChoice = ++choice.current;
    const chosen = await chooseFiles(files);
    if (thisChoice !== choice.current) return;
    setSelectedFiles(chosen.selectedFiles);
    setMissingFileNames(chosen.missingFileNames);
    setUploadDisabled(chosen.uploadDisabled);
    if (chosen.toast !== undefined) toast(chosen.toast);
  };

  const upload = (event: FormEvent) => {
    event.preventDefault();
    if (selectedFiles.length === 0 || uploadDisabled || isUploading) return;
    setIsUploading(true);
    api
      .loadFilter(filterId, selectedFiles)
      .then((answer) => {
        setLoadedFilterValue(answer.loadedFilterFile);
        setSelectedFiles([]);
        setMissingFileNames([]);
        setUploadDisabled(true);
        setFileInputKey((key) => key + 1);
        setAlertMessage(null);
        onFilterLoaded(answer.isBypassed, answer.isBypassChangeEnabled);
      })
      .catch((error: unknown) => setAlertMessage(messageOf(error)))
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
        <div data-testid={`gain-area-${filterId}`} className="flex flex-col gap-1" onDoubleClick={() => sendGain(0.0)}>
          <Slider
            min={minimumGainDb}
            max={maximumGainDb}
            step={0.01}
            value={[gainValue]}
            disabled={!isLoaded}
            thumbLabel={`Filterbank ${filterId + 1} gain`}
            onValueChange={([value]) => sendGain(value)}
          />
          <span className="text-sm">--dB: {formatDb(gainValue)}</span>
        </div>

        {alertMessage !== null && <Alert message={alertMessage} onDismiss={() => setAlertMessage(null)} />}
      </CardContent>
    </Card>
  );
}

