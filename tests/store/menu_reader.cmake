# GUI, for the test that reads this program's own QMenuBar.
kl_test(kl_test_store_menu_reader GUI
  SOURCES MenuReaderTest.cpp MenuIndexTest.cpp MenuReaderEndToEndTest.cpp
  LIBS kl_store kl_test_support_workspace kl_test_support_accessibility
    kl_test_workspace_bundles kl_test_support_runtime)
