export function QuickApp() {
  return <div className="quick-shell" />;
}
