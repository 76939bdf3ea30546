import { useApi } from "@/api/ApiContext";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "./ui/alert-dialog";
import { Button } from "./ui/button";

/** Shuts the stand-alone app down after a confirmation; the page then shows its closed view. */
export default function CloseConvolver({ onClosed }: { onClosed: () => void }) {
  const api = useApi();

  const close = () => {
    api
      .stopServer()
      .catch((error: unknown) => console.error("Cannot stop the server:", error))
      .finally(onClosed);
  };

  return (
    <AlertDialog>
      <AlertDialogTrigger asChild>
        <Button variant="destructive" className="w-full">
          Close Zavolane Convolver
        </Button>
      </AlertDialogTrigger>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>Are you absolutely sure?</AlertDialogTitle>
          <AlertDialogDescription>
            This shuts down the convolver app completely. If you close Zavolane Convolver, you will not be able to use
            the web interface and will need to restart the app manually to use it again.
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          <AlertDialogAction onClick={close}>Continue &amp; Close</AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
