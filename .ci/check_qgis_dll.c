/* .ci/check_qgis's check of the plugin's DLL under Wine: loaded by its name from the current folder,
 * with nothing beside it, it must speak the header's interface and find the windows of two samples
 * with z = 1 and z = 3 that lie in each other's window. Prints the status, the windows with a
 * sample, both counts, the first mean and standard deviation, both residuals and the message. */
#include <stdio.h>
#include <windows.h>

#include "window_residuals.h"

int main(void) {
  HMODULE library = LoadLibraryA(".\\window_residuals.dll");
  if (library == NULL) {
    printf("not loaded: error %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  __typeof__(wr_interface)* interface_call = (__typeof__(wr_interface)*)(void*)GetProcAddress(library, "wr_interface");
  __typeof__(wr_window_figures)* figures =
      (__typeof__(wr_window_figures)*)(void*)GetProcAddress(library, "wr_window_figures");
  if (interface_call == NULL || figures == NULL || interface_call() != WR_INTERFACE) {
    printf("not the library of this interface\n");
    return 1;
  }
  const float x[2] = {100.0f, 101.0f}, y[2] = {200.0f, 200.0f}, z[2] = {1.0f, 3.0f};
  int32_t npts_win[2];
  double mean[2], std_dev[2], residual[2];
  int64_t records = 0;
  char message[256] = "";
  int status = figures(x, y, z, 2, 5.0f, 5.0f, NULL, 2, npts_win, mean, std_dev, residual, &records, NULL, NULL,
                       NULL, message, sizeof message);
  printf("%d %d %d %d %f %f %f %f %s\n", status, (int)records, (int)npts_win[0], (int)npts_win[1], mean[0],
         std_dev[0], residual[0], residual[1], message);
  return 0;
}
