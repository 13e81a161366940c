// Keeps the library a compiled one while its gadgets are header-light.
namespace vird2_gadgets {
void gadgets_anchor() {}
}  // namespace vird2_gadgets
