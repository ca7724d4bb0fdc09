/*
 * Builds the data module around one connection, which every query member shares. Each list query
 * gets a QueryModel that is parented to the module. The destructor deletes those models itself
 * rather than leaving them to the QObject parent.
 */
#include "shell/Udb.h"

TDataMdl* DataMdl = nullptr;

// The queries are declared before the models, so they are built first, and each model gets the
// address of a finished query. Only goods, vendor and Store get their SQL here; the other list
// queries start without a statement.
TDataMdl::TDataMdl(dac::Connection* connection, QObject* parent)
    : QObject(parent),
      UQyVx(connection),
      UQyVx1(connection),
      FDGetInFo(connection),
      UniGoods(connection, "select * from  goods"),
      UniVendor(connection, "select * from  vendor"),
      UniCustomer(connection),
      UniSubList(connection, "select * from  Store"),
      UniIn(connection),
      UniOut(connection),
      UniStore(connection),
      Uniprofit(connection),
      UniVendorReport(connection),
      DsGoods(new QueryModel(&UniGoods, this)),
      DsVendor(new QueryModel(&UniVendor, this)),
      DsCustomer(new QueryModel(&UniCustomer, this)),
      DsSubList(new QueryModel(&UniSubList, this)),
      DsIn(new QueryModel(&UniIn, this)),
      DsOut(new QueryModel(&UniOut, this)),
      DsStore(new QueryModel(&UniStore, this)),
      Dsprofit(new QueryModel(&Uniprofit, this)),
      DsVendorReport(new QueryModel(&UniVendorReport, this)) {
  setObjectName("DataMdl");
}

TDataMdl::~TDataMdl() {
  for (QueryModel** model :
       {&DsGoods, &DsVendor, &DsCustomer, &DsSubList, &DsIn, &DsOut, &DsStore, &Dsprofit, &DsVendorReport}) {
    // Deleting a child QObject takes it off the parent's child list, so the QObject base does not
    // delete it a second time. Nulling the pointer keeps later reads in this destructor from
    // seeing a freed model.
    delete *model;
    *model = nullptr;
  }
}
