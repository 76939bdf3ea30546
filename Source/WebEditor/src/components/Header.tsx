const headingClass = "font-semibold leading-tight text-sky-600";

export default function Header() {
  return (
    <header className="flex items-center justify-between gap-4">
      <div className="min-w-0">
        <h1 className={`${headingClass} text-2xl lg:text-4xl`}>BRENMOOR</h1>
        <h2 className={`${headingClass} text-4xl`}>ZAVOLANE CONVOLVER</h2>
      </div>
      <img src="/assets/img/Zavoc_512px.png" alt="" className="hidden max-h-24 w-auto sm:block" />
    </header>
  );
}
