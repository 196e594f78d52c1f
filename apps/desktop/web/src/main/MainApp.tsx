export function MainApp() {
  return <div className="main-window" />;
}
