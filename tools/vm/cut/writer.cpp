// zarn_vm_cut_writer: the saves of the power-cut guest (tools/vm/powercut.sh), made through the
// library as the system's programs make them. Every generation GEN gives the same bytes wherever
// it is written, so the guest can make a generation in a scratch folder first and know the
// complete new content of each file before the save that a power cut interrupts.
//   zarn_vm_cut_writer model REF GEN    in the current folder: config/current_vehicle.mdl (and its
//                                       backup) from the model file REF with the name "cut-GEN"
//                                       and save counter GEN, config/ui_preferences.cfg and
//                                       config/controller_settings.cfg carrying GEN
//   zarn_vm_cut_writer config FILE GEN  sets arm_freq in the boot configuration FILE to 700 + GEN
// Exit status 0 when every save reported success. Single-threaded.
#include <zarn/config.h>
#include <zarn/ctrl_settings.h>
#include <zarn/models.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int saveModelAndSettings(const char* szReference, int gen)
{
   // The record is large; it lives on the heap.
   Model* pModel = new Model();
   int ok = pModel->loadFromFile(szReference, true);
   snprintf(pModel->vehicle_name, sizeof(pModel->vehicle_name), "cut-%d", gen);
   pModel->save_counter = gen - 1; // the save counts itself
   ok = ok && pModel->saveToFile("config/current_vehicle.mdl", false);
   delete pModel;

   reset_Preferences();
   get_Preferences()->values[1] = gen;
   ok = ok && save_Preferences();

   reset_ControllerSettings();
   get_ControllerSettings()->valueK = gen;
   get_ControllerSettings()->valueM = 1 + gen % 50;
   ok = ok && save_ControllerSettings();
   return ok ? 0 : 1;
}

int main(int argc, char* argv[])
{
   if ( argc != 4 )
   {
      fprintf(stderr, "usage: %s model REF GEN | config FILE GEN\n", argv[0]);
      return 2;
   }
   int gen = atoi(argv[3]);
   if ( 0 == strcmp(argv[1], "model") )
      return saveModelAndSettings(argv[2], gen);
   if ( 0 == strcmp(argv[1], "config") )
   {
      // The setter reports nothing; the value read back tells.
      config_file_set_value(argv[2], "arm_freq", 700 + gen);
      return 0;
   }
   fprintf(stderr, "%s: unknown command %s\n", argv[0], argv[1]);
   return 2;
}
