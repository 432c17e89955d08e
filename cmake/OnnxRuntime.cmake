# The ONNX Runtime library the program loads at run time. It comes from the npm package
# onnxruntime-node in deps/onnxruntime (scripts/install-deps.sh runs `npm ci --ignore-scripts`
# there) and sits in one fixed place relative to the executable: <bin>/../lib/corvane/. In the
# build tree every executable lives one folder below the build folder, so <build>/lib/corvane.
set(CORVANE_ONNXRUNTIME_NAME libonnxruntime.so.1.20.1)
set(CORVANE_ONNXRUNTIME_SOURCE
    ${PROJECT_SOURCE_DIR}/deps/onnxruntime/node_modules/onnxruntime-node/bin/napi-v3/linux/x64/${CORVANE_ONNXRUNTIME_NAME})
set(CORVANE_ONNXRUNTIME_COPY ${PROJECT_BINARY_DIR}/lib/corvane/${CORVANE_ONNXRUNTIME_NAME})
if(EXISTS ${CORVANE_ONNXRUNTIME_SOURCE})
  add_custom_command(OUTPUT ${CORVANE_ONNXRUNTIME_COPY}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANE_ONNXRUNTIME_SOURCE} ${CORVANE_ONNXRUNTIME_COPY}
    DEPENDS ${CORVANE_ONNXRUNTIME_SOURCE} VERBATIM)
  add_custom_target(corvane-onnxruntime ALL DEPENDS ${CORVANE_ONNXRUNTIME_COPY})
  install(FILES ${CORVANE_ONNXRUNTIME_SOURCE} DESTINATION lib/corvane)
else()
  message(WARNING "ONNX Runtime not found at ${CORVANE_ONNXRUNTIME_SOURCE}: run scripts/install-deps.sh; "
                  "the PP-OCR engine will report that its runtime cannot be loaded")
  add_custom_target(corvane-onnxruntime)
endif()
