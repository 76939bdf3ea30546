/** What is left once the stand-alone app has been closed from this page. */
export default function ClosedView() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 p-6 text-center">
      <h1 className="text-2xl font-semibold text-sky-600 lg:text-4xl">BRENMOOR</h1>
      <img src="/assets/img/Zavoc_512px.png" alt="" className="max-h-24 w-auto" />
      <h2 className="text-4xl font-semibold text-sky-600">ZAVOLANE CONVOLVER</h2>
      <p className="text-muted-foreground">Start the app to access the web interface</p>
    </main>
  );
}
