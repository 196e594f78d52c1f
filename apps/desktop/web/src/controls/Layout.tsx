import type { ReactNode } from "react";

export function PageHeader({ title, subtitle, actions }: { title: ReactNode; subtitle?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="page-header">
      <div className="page-header-text">
        {/* A title cut short by its ellipsis is whole in its tooltip. */}
        <h1 className="page-title" title={typeof title === "string" ? title : undefined}>
          {title}
        </h1>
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

/**
 * A row whose right side is text, often the earbuds' own (a name of up to 248 bytes): the label
 * keeps its width, the text takes what is left on one line and is cut with an ellipsis, whole in
 * its tooltip and, when selectable, in a selection.
 */
export function TextRow({
  label,
  text,
  mono = false,
  selectable = false,
  wrap = false,
}: {
  label: ReactNode;
  text: string;
  mono?: boolean;
  selectable?: boolean;
  /** Wraps onto more lines where it does not fit, for text whose every part matters. */
  wrap?: boolean;
}) {
  return (
    <div className="row is-text">
      <div className="row-text">
        <div className="row-label">{label}</div>
      </div>
      <div
        className={`row-value${mono ? " is-mono" : ""}${selectable ? " selectable" : ""}${wrap ? " wraps" : ""}`}
        title={text}
      >
        {text}
      </div>
    </div>
  );
}
