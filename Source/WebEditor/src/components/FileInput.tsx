interface Props {
  label: string;
  onFilesChosen: (files: File[]) => void;
}

/** The browser's file chooser for filter files, several at once, in the order it gives them. */
export default function FileInput({ label, onFilesChosen }: Props) {
  return (
    <input
      type="file"
      multiple
      accept=".wav,.zip,.cfg"
      aria-label={label}
      onChange={(event) => onFilesChosen(Array.from(event.target.files ?? []))}
      className={
        "min-w-0 flex-1 text-sm text-muted-foreground file:mr-3 file:rounded-md file:border file:border-input " +
        "file:bg-background file:px-3 file:py-1.5 file:text-sm file:font-semibold file:text-foreground hover:file:bg-muted"
      }
    />
  );
}
