import type { ReactNode } from "react";

export function Banner({
  tone = "neutral",
  icon,
  title,
  children,
  action,
  className,
}: {
  tone?: "neutral" | "warning" | "error" | "success";
  icon?: ReactNode;
  title?: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
  className?: string;
}) {
  return (
    <div role={tone === "error" ? "alert" : "status"} className={`banner banner-${tone}${className ? ` ${className}` : ""}`}>
      {icon !== undefined && <span className="banner-icon">{icon}</span>}
      <div className="banner-body">
        {title !== undefined && <div className="banner-title">{title}</div>}
        {children !== undefined && <div className="banner-text">{children}</div>}
      </div>
      {action !== undefined && <div className="banner-action">{action}</div>}
    </div>
  );
}
