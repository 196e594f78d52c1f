import type { ReactNode } from "react";

export function PageHeader({ title, subtitle, actions }: { title: ReactNode; subtitle?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="page-header">
      <div className="page-header-text">
        <h1 className="page-title">{title}</h1>
        {subtitle !== undefined && <div className="page-subtitle">{subtitle}</div>}
      </div>
      {actions !== undefined && <div className="page-actions">{actions}</div>}
    </header>
  );
}

export function Section({
  title,
  description,
  aside,
  children,
  label,
}: {
  title?: ReactNode;
  description?: ReactNode;
  aside?: ReactNode;
  children?: ReactNode;
  label?: string;
}) {
  return (
    <section className="section" aria-label={label}>
      {(title !== undefined || aside !== undefined) && (
        <div className="section-head">
          {title !== undefined && <h2 className="section-title">{title}</h2>}
          {aside !== undefined && <div className="section-aside">{aside}</div>}
        </div>
      )}
      {description !== undefined && <p className="section-description">{description}</p>}
      {children}
    </section>
  );
}

export function Row({
  label,
  description,
  control,
  badge,
  disabled = false,
}: {
  label: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  badge?: ReactNode;
  disabled?: boolean;
}) {
  return (
    <div className={`row${disabled ? " is-disabled" : ""}`}>
      <div className="row-text">
        <div className="row-label">
          {label}
          {badge}
        </div>
        {description !== undefined && <div className="row-description">{description}</div>}
      </div>
      {control !== undefined && <div className="row-control">{control}</div>}
    </div>
  );
}
