# Libraries of the settings features: libcurl (update manifest and package over HTTPS), libsodium
# (package signature), GLib (Unicode case mapping of accelerator keys), Tesseract (the OCR probe).
pkg_check_modules(SETTINGS_DEPS REQUIRED IMPORTED_TARGET libcurl libsodium glib-2.0 tesseract)
target_link_libraries(corvane-app PRIVATE PkgConfig::SETTINGS_DEPS)
