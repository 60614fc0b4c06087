// The product's display name: the About item and panel, the application
// and Help menus, the support mail's subject and the welcome window.
#pragma once

namespace quenlo::core::Product {

inline constexpr char name[] = "Quenlo for Linux";

}  // namespace quenlo::core::Product
